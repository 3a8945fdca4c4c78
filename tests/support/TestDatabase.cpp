/*
 * Gives each test a PostgreSQL database of its own and runs raw SQL in it, all through Qt's QODBC
 * driver. The server's facts are read first; the constructor then creates the database over a
 * short-lived connection to "postgres", and the destructor drops it the same way. Exec, ExecFile
 * and Select share one connection to the new database, opened at first use and closed before the
 * drop. Failures travel as text, and an empty string means success, so an early error is simply
 * passed on by the later calls.
 */
#include "TestDatabase.h"

#include <QCoreApplication>
#include <QFile>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <atomic>

namespace {

QString NextConnectionName()
{
    // Qt replaces a connection when a name is added twice, so the counter must never repeat within
    // the process.
    static std::atomic<int> serial{0};
    return QStringLiteral("TestDatabase-%1").arg(++serial);
}

QString DriverText(const QSqlError& error)
{
    // The database's own text comes first, Qt's text only when that is blank. With no error both
    // are empty, which Select relies on to report success.
    const QString text = error.databaseText().trimmed();
    return text.isEmpty() ? error.driverText().trimmed() : text;
}

// The PostgreSQL driver takes braces off the password only; the other values here are the
// fixture's own (a loopback address, numbers, plain names).
QString Braced(QString value)
{
    // A closing brace would end the value early, so it is doubled: p}q becomes {p}}q}. Inside the
    // braces a semicolon is plain text.
    value.replace(u'}', QStringLiteral("}}"));
    return u'{' + value + u'}';
}

QString OdbcString(const TestServer& server, const QString& database)
{
    // CommLog and Debug off: the driver would otherwise write log files of its own.
    return QStringLiteral("DRIVER={PostgreSQL Unicode};SERVER=%1;PORT=%2;DATABASE=%3;UID=%4;PWD=%5;"
                          "SSLMODE=disable;CommLog=0;Debug=0")
        .arg(server.host, QString::number(server.port), database, server.user, Braced(server.password));
}

// One Qt connection for the life of the object.
class ScopedConnection {
public:
    // The error text is written only on failure, so the caller must pass in an empty string.
    ScopedConnection(const QString& odbc, QString& error) : name_(NextConnectionName())
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QODBC", name_);
        db.setDatabaseName(odbc);
        db.setConnectOptions("SQL_ATTR_LOGIN_TIMEOUT=15");
        if (!db.open())
            error = DriverText(db.lastError());
        // Cleared after the open, whether or not it worked, so that the connection's settings no
        // longer hold the password.
        db.setDatabaseName(QString());
    }
    ~ScopedConnection()
    {
        {
            // This handle must be gone before removeDatabase, which expects no copies in use;
            // hence the inner block. The false keeps Qt from reopening a closed connection.
            QSqlDatabase db = QSqlDatabase::database(name_, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(name_);
    }
    QSqlDatabase Database() const { return QSqlDatabase::database(name_, false); }

private:
    QString name_;
};

QString ExecOn(const QSqlDatabase& db, const QString& sql)
{
    QSqlQuery query(db);
    return query.exec(sql) ? QString() : DriverText(query.lastError());
}

// PostgreSQL cannot drop the database a session is connected to, so these statements run from
// "postgres".
QString ExecAsAdministrator(const TestServer& server, const QString& sql)
{
    QString error;
    ScopedConnection connection(OdbcString(server, "postgres"), error);
    return error.isEmpty() ? ExecOn(connection.Database(), sql) : error;
}

} // namespace

TestServer TestServer::FromEnvironment()
{
    TestServer server;
    const QString path = qEnvironmentVariable("BRAMLOW_TEST_PG");
    if (path.isEmpty()) {
        server.error = "BRAMLOW_TEST_PG is not set: run the test through ctest, whose postgres "
                       "fixture starts the server";
        return server;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        server.error = "Cannot read " + path + ": the postgres fixture has not started the server";
        return server;
    }
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        // Only the first equals sign splits the line, so PGPASSWORD=a=b gives the value a=b.
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0)
            continue;
        const QString key = line.left(equals);
        const QString value = line.mid(equals + 1);
        if (key == "PGHOST")
            server.host = value;
        else if (key == "PGPORT")
            server.port = value.toInt();
        else if (key == "PGUSER")
            server.user = value;
        else if (key == "PGPASSWORD")
            server.password = value;
    }
    // A port that is not a number was read as 0 and is caught here too. A missing password is not
    // reported.
    if (server.host.isEmpty() || server.port <= 0 || server.user.isEmpty())
        server.error = path + " lacks PGHOST, PGPORT or PGUSER";
    return server;
}

TestDatabase::TestDatabase() : server_(TestServer::FromEnvironment())
{
    if (!server_.error.isEmpty()) {
        error_ = server_.error;
        return;
    }
    // The process number separates parallel tests, the serial separates objects in one process,
    // and the random part avoids leftovers of an earlier run: bramlow_4242_1_00c0ffee. Lower case
    // and digits need no quoting in SQL.
    static std::atomic<int> serial{0};
    name_ = QStringLiteral("bramlow_%1_%2_%3")
                .arg(QCoreApplication::applicationPid())
                .arg(++serial)
                .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    error_ = ExecAsAdministrator(server_, "CREATE DATABASE " + name_);
    // With no name the destructor has nothing to drop.
    if (!error_.isEmpty())
        name_.clear();
}

TestDatabase::~TestDatabase()
{
    if (!fixtureConnection_.isEmpty()) {
        {
            QSqlDatabase db = QSqlDatabase::database(fixtureConnection_, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(fixtureConnection_);
    }
    // FORCE ends sessions a test left open, which would otherwise block the drop.
    if (!name_.isEmpty())
        ExecAsAdministrator(server_, "DROP DATABASE IF EXISTS " + name_ + " WITH (FORCE)");
}

QString TestDatabase::ConnectionString(const TestServer& server) const
{
    QString odbc = OdbcConnectString(server);
    // The ODBC string sits between double quotes, so quotes inside it are doubled.
    odbc.replace(u'"', QStringLiteral("\"\""));
    return QStringLiteral("Provider=MSDASQL;Extended Properties=\"%1\"").arg(odbc);
}

QString TestDatabase::OdbcConnectString(const TestServer& server) const
{
    return OdbcString(server, name_);
}

QString TestDatabase::OpenFixtureConnection()
{
    if (!error_.isEmpty())
        return error_;
    if (!fixtureConnection_.isEmpty())
        return {};
    const QString name = NextConnectionName();
    QSqlDatabase db = QSqlDatabase::addDatabase("QODBC", name);
    db.setDatabaseName(OdbcConnectString(server_));
    db.setConnectOptions("SQL_ATTR_LOGIN_TIMEOUT=15");
    const bool opened = db.open();
    db.setDatabaseName(QString());
    if (!opened) {
        const QString error = DriverText(db.lastError());
        // Lets go of the handle before the connection is removed. The name is not kept, so a later
        // call tries again.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
        return error;
    }
    fixtureConnection_ = name;
    return {};
}

QString TestDatabase::Exec(const QString& sql)
{
    if (const QString error = OpenFixtureConnection(); !error.isEmpty())
        return error;
    return ExecOn(QSqlDatabase::database(fixtureConnection_, false), sql);
}

QString TestDatabase::ExecFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return "Cannot read " + path;
    return Exec(QString::fromUtf8(file.readAll()));
}

QString TestDatabase::Select(const QString& sql, QList<QVariantList>& rows)
{
    rows.clear();
    if (const QString error = OpenFixtureConnection(); !error.isEmpty())
        return error;
    QSqlQuery query(QSqlDatabase::database(fixtureConnection_, false));
    query.setForwardOnly(true);
    if (!query.exec(sql))
        return DriverText(query.lastError());
    while (query.next()) {
        QVariantList row;
        for (int i = 0; i < query.record().count(); ++i)
            row << query.value(i);
        rows << row;
    }
    // next() gives false both at the end and on a failed fetch; only the error text tells them
    // apart. After such a failure the rows already read remain in the list.
    return DriverText(query.lastError());
}
