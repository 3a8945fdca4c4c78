/*
 * Tests TADOConnection, TADOQuery and TADOCommand against a real PostgreSQL server, and SQL Server
 * connection strings against ports where FreeTDS must be refused. A test that needs data makes its
 * own TestDatabase, prepares tables through that helper's separate connection, acts through the
 * classes under test, and often checks the outcome through the helper again. Two things depend on
 * order: the FreeTDS log path is set before any connection is tried, and the test without an ODBC
 * driver runs before a plugin is loaded.
 */
#include "ADODB.h"
#include "AnsiString.h"
#include "ConnectionString.h"
#include "TestDatabase.h"

#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Tests swap the text "Data Source=." in it for other servers, so that part must stay as it is
// written.
const QString kBuiltInDefault = "Provider=SQLOLEDB;Password=quillbarnfest;Persist Security Info=True;"
                                "User ID=sa;Initial Catalog=tervan;Data Source=.";

QString MessageOf(const Exception& e) { return FromAnsi(e.Message()); }

// Runs the call, which must throw EDatabaseError; gives its message.
template <typename Call>
QString DatabaseErrorOf(Call&& call)
{
    // Only EDatabaseError is caught; another exception type goes on to the test framework. When
    // nothing is thrown the marker text comes back, and the caller's comparison fails and shows
    // it.
    try {
        call();
    } catch (const EDatabaseError& e) {
        return MessageOf(e);
    }
    return QStringLiteral("<no EDatabaseError>");
}

// Binds a socket to the IPv4 loopback port (0: any free one) and lets it go again; gives the
// port, or 0 when it is taken.
quint16 BindLoopbackPort(quint16 port)
{
    // The socket is bound but never listens, so once it is closed a connect to this port is
    // refused, unless another program takes the port in between.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return 0;
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on); // a port in TIME_WAIT is free
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t length = sizeof address;
    quint16 bound = 0;
    // For port 0 the system chooses, and getsockname tells which port it was. If either call
    // fails, bound stays 0, which callers read as "not available".
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        bound = ntohs(address.sin_port);
    ::close(fd);
    return bound;
}

// FreeTDS's own log (TDSDUMP), which it opens once, at its first use in the process: the
// path is set before then and stays; each reader sees what was written since it was made.
class FreeTdsLog {
public:
    // The size is 0 while the log does not exist yet, so the first reader starts at the beginning.
    explicit FreeTdsLog(const QString& path) : path_(path), start_(QFileInfo(path).size()) {}

    // Where FreeTDS went and how the socket fared; never the login it sent.
    QStringList SocketLines() const
    {
        QFile file(path_);
        // The marker line holds no connection attempt, so a test that counts attempts fails with
        // this text instead of passing on an empty log.
        if (!file.open(QIODevice::ReadOnly) || !file.seek(start_))
            return {QStringLiteral("<no FreeTDS log>")};
        QStringList lines;
        // Only lines with one of these phrases are kept, so the rest of the log never gets into a
        // test's failure message.
        for (const QByteArray& line : file.readAll().split('\n'))
            if (line.contains("Connecting to") || line.contains("invalid port") ||
                line.contains("Connection refused") || line.contains("tds_open_socket"))
                lines << QString::fromLatin1(line);
        return lines;
    }

private:
    QString path_;
    qint64 start_;
};

// A macro and not a function, because QVERIFY2 leaves the function it stands in: the test itself
// must end when there is no database.
#define CHECK_DATABASE(db) QVERIFY2((db).Error().isEmpty(), qPrintable((db).Error()))

} // namespace

// Qt Test runs the slots in the order they are declared, so moving one can change what the tests
// before and after it find. A slot ending in _data fills the table for the test of the same name,
// which then runs once for each row.
class tst_ADODB : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void refusedWithoutOdbcDriver();
    void connectsAndCloses();
    void destroyingClosesTheSession();
    void connectFails_data();
    void connectFails();
    void sqlServerStringsReachFreeTdsAtTheirPort_data();
    void sqlServerStringsReachFreeTdsAtTheirPort();
    void providerPropertyStandsInForMissingProvider();
    void unknownProviderFailsOnOpen();
    void connectionStringRefusedWhileOpen();
    void passwordsWithOdbcSyntax_data();
    void passwordsWithOdbcSyntax();
    void dataSourceName();

    void repairSelectRunsUnchanged();
    void queryReadsEveryRowBeforeReturning();
    void queryFieldTypes();
    void queryOpensClosedConnection();
    void setSqlClosesTheQuery();
    void queryWithoutRows();
    void queryRefused_data();
    void queryRefused();
    void queryManyRows();

    void commandBindsKeyAndText();
    void commandTakesValuesOfEveryLengthAndType();
    void commandRefused();
    void connectionExecutes();

private:
    // A member, so the directory outlives all tests: FreeTDS goes on writing to the same log until
    // the process ends.
    QTemporaryDir tdsLogDir_;
    QString tdsLog_;
};

void tst_ADODB::initTestCase()
{
    QVERIFY(tdsLogDir_.isValid());
    tdsLog_ = tdsLogDir_.filePath("freetds.log");
    qputenv("TDSDUMP", QFile::encodeName(tdsLog_));
}

// Runs first: no plugin has been looked for yet.
void tst_ADODB::refusedWithoutOdbcDriver()
{
    const QStringList paths = QCoreApplication::libraryPaths();
    QTemporaryDir empty;
    // An empty directory as the only library path leaves Qt no SQL driver plugin to find.
    QCoreApplication::setLibraryPaths({empty.path()});
    try {
        TADOConnection connection;
        QFAIL("created without the ODBC driver");
    } catch (const EDatabaseError&) {
        // The derived type must be caught before Exception, or this case would pass as the
        // expected one.
        QFAIL("a database error, not the failure to build");
    } catch (const Exception& e) {
        QVERIFY2(MessageOf(e).contains("QODBC"), e.what());
    }
    // With the real paths back, the same process must be able to make a connection object: the
    // failed attempt may not stick.
    QCoreApplication::setLibraryPaths(paths);
    TADOConnection connection;
    QVERIFY(!connection.Connected());
}

void tst_ADODB::connectsAndCloses()
{
    TestDatabase db;
    CHECK_DATABASE(db);
    TADOConnection connection;
    QVERIFY(!connection.Connected());
    connection.SetConnectionString(db.ConnectionString());
    connection.SetConnected(true);
    QVERIFY(connection.Connected());
    connection.SetConnected(true); // open already: nothing happens
    QVERIFY(connection.Connected());
    connection.SetConnected(false);
    QVERIFY(!connection.Connected());
    // A closed connection opens again with the string it already has.
    connection.SetConnected(true);
    QVERIFY(connection.Connected());
}

void tst_ADODB::destroyingClosesTheSession()
{
    TestDatabase db;
    CHECK_DATABASE(db);
    // Counts the sessions in this test's database other than the one asking. The helper's own
    // session is left out, so 1 means just the connection under test.
    const QString sessions = "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                             "AND pid <> pg_backend_pid()";
    auto connection = std::make_unique<TADOConnection>();
    connection->SetConnectionString(db.ConnectionString());
    connection->SetConnected(true);
    // Taken now, because the object is gone when the name is looked up.
    const QString name = connection->Database().connectionName();
    QList<QVariantList> rows;
    QCOMPARE(db.Select(sessions, rows), QString());
    QCOMPARE(rows.value(0).value(0).toInt(), 1);

    connection.reset();
    QVERIFY(!QSqlDatabase::contains(name));
    // The server ends a session a little after the client leaves, so the count is polled. The
    // comma expression runs the select anew at each try; testing the old rows alone would never
    // change.
    QTRY_VERIFY((db.Select(sessions, rows), rows.value(0).value(0).toInt() == 0));
}

void tst_ADODB::connectFails_data()
{
    QTest::addColumn<QString>("what");
    QTest::addColumn<QString>("driverSays");
    QTest::newRow("wrong password") << "password" << "password authentication failed";
    QTest::newRow("wrong port") << "port" << "Connection refused";
    // PostgreSQL answers an unknown user just as it answers a wrong password, so both rows expect
    // the same text.
    QTest::newRow("unknown user") << "user" << "password authentication failed";
}

void tst_ADODB::connectFails()
{
    QFETCH(QString, what);
    QFETCH(QString, driverSays);
    TestDatabase db;
    CHECK_DATABASE(db);
    // A copy of the true facts with one of them spoiled, so the failure can have only that cause.
    TestServer server = db.Server();
    if (what == "password")
        server.password = "not-" + server.password;
    else if (what == "port")
        server.port = 1; // nothing listens there
    else
        server.user = "nobody_here";

    TADOConnection connection;
    connection.SetConnectionString(db.ConnectionString(server));
    const QString message = DatabaseErrorOf([&] { connection.SetConnected(true); });
    QVERIFY2(message.contains(driverSays), qPrintable(message));
    // The wrong password contains the real one, so this check also catches a message that shows
    // the password as it was sent.
    QVERIFY(!message.contains(db.Server().password));
    QVERIFY(!message.contains("PWD", Qt::CaseInsensitive));
    QVERIFY(!connection.Connected());
}

// FreeTDS goes to the port of the Data Source, else to 1433, whatever names this machine; on
// a loopback port with nothing listening it is refused there. Its error text is the same for
// every cause, so its own log tells where it went.
void tst_ADODB::sqlServerStringsReachFreeTdsAtTheirPort_data()
{
    QTest::addColumn<QString>("dataSource");
    QTest::addColumn<bool>("portGiven");
    // Each name gives two rows, one without a port and one with. The port itself is chosen in the
    // test, since it must be free at that moment.
    for (const char* host : {".", "(local)", "localhost", "127.0.0.1"}) {
        QTest::addRow("%s", host) << QString(host) << false;
        QTest::addRow("%s,port", host) << QString(host) << true;
    }
    QTest::newRow("instance,port: the port wins") << "127.0.0.1\\SQLEXPRESS" << true;
}

void tst_ADODB::sqlServerStringsReachFreeTdsAtTheirPort()
{
    QFETCH(QString, dataSource);
    QFETCH(bool, portGiven);
    const quint16 port = portGiven ? BindLoopbackPort(0) : 1433;
    QVERIFY(port != 0);
    // A bind that fails gives 0, which differs from 1433: the port is in use, and a refusal cannot
    // be expected there.
    if (!portGiven && BindLoopbackPort(port) != port)
        QSKIP("Something listens on 127.0.0.1:1433 on this machine: the default port cannot be "
              "shown refused.");
    QString text = kBuiltInDefault + ";Connect Timeout=5";
    // For "(local)" and port 43817 the string then holds "Data Source=(local),43817"; without a
    // port it holds just the name.
    text.replace("Data Source=.", "Data Source=" + dataSource + (portGiven ? QStringLiteral(",%1").arg(port) : QString()));

    // Made before the connect, so that its starting point lies ahead of this attempt's lines and
    // behind those of earlier rows.
    const FreeTdsLog log(tdsLog_);
    TADOConnection connection;
    connection.SetProvider("SQLOLEDB.1");
    connection.SetConnectionString(text);
    const QString message = DatabaseErrorOf([&] { connection.SetConnected(true); });
    // The prefix names the driver that raised the error, which shows that the string was routed to
    // FreeTDS.
    QVERIFY2(message.contains("[FreeTDS]"), qPrintable(message));
    QVERIFY(!message.contains("quillbarnfest"));
    QVERIFY(!connection.Connected());

    const QStringList lines = log.SocketLines();
    const QString said = lines.join(u'\n');
    static const QRegularExpression attempt(QStringLiteral("Connecting to (\\S+) port (\\d+)"));
    int attempts = 0;
    for (const QString& line : lines) {
        if (const auto match = attempt.match(line); match.hasMatch()) {
            ++attempts;
            // A name may lead to the IPv4 or the IPv6 loopback address, and to more than one
            // attempt, so each attempt is checked on its own.
            QVERIFY2(match.captured(1) == "127.0.0.1" || match.captured(1) == "::1", qPrintable(said));
            QVERIFY2(match.captured(2).toUInt() == port, qPrintable(said));
        }
    }
    // Without this the loop above would pass when no line matched.
    QVERIFY2(attempts > 0, qPrintable(said));
    // The attempt must end in a refusal; a timeout would not show that the address was reached.
    QVERIFY2(!lines.filter("Connection refused").isEmpty(), qPrintable(said));
}

void tst_ADODB::providerPropertyStandsInForMissingProvider()
{
    TestDatabase db;
    CHECK_DATABASE(db);
    TADOConnection connection;
    // The PostgreSQL port speaks no TDS: only FreeTDS would be the one to fail here.
    connection.SetProvider("SQLOLEDB.1");
    // This string names no provider, so only the property set above can choose the driver.
    connection.SetConnectionString(
        QStringLiteral("Data Source=127.0.0.1,%1;User ID=sa;Password=p;Connect Timeout=5")
            .arg(db.Server().port));
    const QString message = DatabaseErrorOf([&] { connection.SetConnected(true); });
    QVERIFY2(message.contains("[FreeTDS]"), qPrintable(message));

    connection.SetProvider("MSDASQL.1");
    // The same object is used again after its failed open. With the provider cut out of the
    // string, the new property alone must lead to PostgreSQL.
    connection.SetConnectionString(db.ConnectionString().remove("Provider=MSDASQL;"));
    connection.SetConnected(true);
    QVERIFY(connection.Connected());
}

void tst_ADODB::unknownProviderFailsOnOpen()
{
    TADOConnection connection;
    // Set outside the checked call: the string itself must be accepted, and the error may come
    // only from opening.
    connection.SetConnectionString("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=cards.mdb");
    QCOMPARE(DatabaseErrorOf([&] { connection.SetConnected(true); }),
             QString("Provider cannot be found. It may not be properly installed."));
}

void tst_ADODB::connectionStringRefusedWhileOpen()
{
    TestDatabase db;
    CHECK_DATABASE(db);
    TADOConnection connection;
    connection.SetConnectionString(db.ConnectionString());
    connection.SetConnected(true);
    QCOMPARE(DatabaseErrorOf([&] { connection.SetConnectionString(kBuiltInDefault); }),
             QString("Operation is not allowed when the object is open."));
    // The refused string must not have replaced the old one, even in part.
    QCOMPARE(connection.ConnectionString(), db.ConnectionString());
    connection.SetConnected(false);
    connection.SetConnectionString(kBuiltInDefault);
    QCOMPARE(connection.ConnectionString(), kBuiltInDefault);
}

// Each password is a login's real password; only the whole of it lets the login in.
void tst_ADODB::passwordsWithOdbcSyntax_data()
{
    QTest::addColumn<QString>("password");
    // A semicolon ends an ODBC value and a closing brace ends a braced one, so this password is
    // cut short unless it is escaped.
    QTest::newRow("; and braces") << "a;b}c=d{e";
    // If the semicolons took effect, the rest would be read as another driver and another user.
    QTest::newRow("would add a driver") << "x;DRIVER={FreeTDS};UID=sa";
    QTest::newRow("holds .dsn") << "pass.dsn";
    // Both kinds of quotes, and blanks at either end that must not be trimmed away.
    QTest::newRow("quotes and blanks") << " it's \"so\" ";
}

void tst_ADODB::passwordsWithOdbcSyntax()
{
    QFETCH(QString, password);
    TestDatabase db;
    CHECK_DATABASE(db);
    // Roles belong to the whole server and not to one database, so the name is built from the
    // database's unique name to keep parallel tests apart.
    const QString role = db.Name() + "_login";
    QString quoted = password;
    // Inside an SQL literal a single quote is doubled: it's becomes it''s.
    quoted.replace("'", "''");
    QCOMPARE(db.Exec(QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD '%2'").arg(role, quoted)), QString());

    TestServer server = db.Server();
    server.user = role;
    // A wrong password in the ODBC string makes the test conclusive: the login can succeed only
    // with the Password property set below.
    server.password = "wrong";
    ConnectionProperties properties = *ParseConnectionString(db.ConnectionString(server));
    SetProperty(properties, "User ID", role);
    SetProperty(properties, "Password", password); // wins over PWD of the ODBC string

    {
        // The block ends this session before the role is dropped.
        TADOConnection connection;
        connection.SetConnectionString(FormatConnectionString(properties));
        connection.SetConnected(true);
        TADOQuery query;
        query.SetConnection(&connection);
        query.SetSQL("SELECT current_user AS who");
        query.Open();
        // The server itself names the user, so the login is known to be the new role and not the
        // fixture's user.
        QCOMPARE(query.FieldAsString("who"), role);
    }
    // Dropping the database would leave the role behind, so it is removed here.
    QCOMPARE(db.Exec("DROP ROLE " + role), QString());
}

void tst_ADODB::dataSourceName()
{
    TestDatabase db;
    CHECK_DATABASE(db);
    // The data source holds where the server is, never a password.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile ini(dir.filePath("odbc.ini"));
    QVERIFY(ini.open(QIODevice::WriteOnly | QIODevice::Text));
    ini.write(QStringLiteral("[bramlow_cards]\nDriver=PostgreSQL Unicode\nServername=%1\nPort=%2\n"
                             "Database=%3\nSSLmode=disable\nCommLog=0\nDebug=0\n")
                  .arg(db.Server().host)
                  .arg(db.Server().port)
                  .arg(db.Name())
                  .toUtf8());
    // Closing writes out the buffered text, so the ODBC driver manager finds the whole file.
    ini.close();
    // A null value means the variable was not set, which is different from set but empty; the
    // guard below restores each case as it was.
    const QByteArray saved = qgetenv("ODBCINI");
    qputenv("ODBCINI", ini.fileName().toLocal8Bit());
    // A guard, because a failing check returns from the test early. It is made before the
    // connection and the query, so it runs after both are gone.
    auto restore = qScopeGuard([&] {
        if (saved.isNull())
            qunsetenv("ODBCINI");
        else
            qputenv("ODBCINI", saved);
    });

    TADOConnection connection;
    connection.SetConnectionString(
        FormatConnectionString({{"Provider", "MSDASQL.1"},
                                {"Password", db.Server().password},
                                {"Persist Security Info", "True"},
                                {"User ID", db.Server().user},
                                {"Data Source", "bramlow_cards"}}));
    connection.SetConnected(true);
    TADOQuery query;
    query.SetConnection(&connection);
    query.SetSQL("SELECT current_database() AS db");
    query.Open();
    // The database's name stands only in the ini file, so reading it back proves that the data
    // source was used.
    QCOMPARE(query.FieldAsString("db"), db.Name());
}

// The membership table and the SQL Server function its select calls, as the sample database has
// them: the repair pass's statement runs as it is written.
void tst_ADODB::repairSelectRunsUnchanged()
{
    TestDatabase db;
    CHECK_DATABASE(db);
    QCOMPARE(db.ExecFile(QFINDTESTDATA("../scripts/vipcardmaster-postgres.sql")), QString());
    QCOMPARE(db.ExecFile(QFINDTESTDATA("../scripts/sample-cards.sql")), QString());
    TADOConnection connection;
    connection.SetConnectionString(db.ConnectionString());
    TADOQuery query;
    query.SetConnection(&connection);
    query.SetSQL(" select VCM_ID,VCM_CardID from VIPCardMaster Where ISNULL(VCM_CardID,'')<>'' ORDER BY VCM_ID");
    query.Open();
    QStringList keys;
    for (; !query.Eof(); query.Next())
        keys << query.FieldAsString("VCM_ID");
    // The order is numeric: sorted as text, "10" and "11" would come right after "1".
    QCOMPARE(keys, QStringList({"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}));
    // The loop left the query past its last row. Closing and opening runs the select again and
    // starts at the first row.
    query.Close();
    query.Open();
    QCOMPARE(query.FieldValue("VCM_ID").typeId(), QMetaType::Int);
    QCOMPARE(query.FieldAsString("VCM_CardID"), QString("123"));
}

void tst_ADODB::queryReadsEveryRowBeforeReturning()
{
    TestDatabase db;
    CHECK_DATABASE(db);
    // The rows go in out of order and one card is NULL, so both the sorting and the reading of
    // NULL show in the result.
    QCOMPARE(db.Exec("CREATE TABLE cards (id integer PRIMARY KEY, card varchar(40));"
                     "INSERT INTO cards VALUES (3, 'c'), (1, 'a'), (2, NULL)"),
             QString());
    TADOConnection connection;
    connection.SetConnectionString(db.ConnectionString());
    TADOQuery query;
    query.SetConnection(&connection);
    query.SetSQL(" select id, card from cards order by id");
    query.Open();
    QVERIFY(query.Active());
    QCOMPARE(query.RecordCount(), 3);

    // Rows written or the connection closed after Open change nothing that was read.
    QCOMPARE(db.Exec("UPDATE cards SET card = 'changed'; DELETE FROM cards WHERE id = 3"), QString());
    // With the connection closed, the rows below can only come from what Open has already read.
    connection.SetConnected(false);

    QStringList read;
    for (; !query.Eof(); query.Next())
        read << query.FieldAsString("id") + "=" + query.FieldAsString("card");
    // The old values are expected: row 3 is still there, no card reads "changed", and the NULL
    // card gives empty text.
    QCOMPARE(read, QStringList({"1=a", "2=", "3=c"}));
    // Past the last row the last one stays readable.
    query.Next();
    QVERIFY(query.Eof());
    // The column was selected as "id", so this also shows that field names are found whatever
    // their case.
    QCOMPARE(query.FieldAsString("ID"), QString("3"));
}

void tst_ADODB::queryFieldTypes()
{
    TestDatabase db;
    CHECK_DATABASE(db);
    // The bigint does not fit in 32 bits, and the 20-digit number is beyond even a signed 64-bit
    // integer, so a narrower type on the way would spoil them. The second row is NULL in every
    // column.
    QCOMPARE(db.Exec("CREATE TABLE t (k integer, big bigint, txt varchar(20), lng text, n numeric(6,2), "
                     "wide numeric(20,0));"
                     "INSERT INTO t VALUES (7, 9000000000, '宋体 x', 'long', 1.50, 12345678901234567891), "
                     "(NULL, NULL, NULL, NULL, NULL, NULL)"),
             QString());
    TADOConnection connection;
    connection.SetConnectionString(db.ConnectionString());
    TADOQuery query;
    query.SetConnection(&connection);
    // NULLS LAST puts the row of values first and the row of NULLs second, the order in which they
    // are read below.
    query.SetSQL("SELECT k, big, txt, lng, n, wide FROM t ORDER BY k NULLS LAST");
    query.Open();

    QCOMPARE(query.FieldValue("k").typeId(), QMetaType::Int);
    QCOMPARE(query.FieldValue("k").toInt(), 7);
    QCOMPARE(query.FieldValue("big").typeId(), QMetaType::LongLong);
    QCOMPARE(query.FieldValue("big").toLongLong(), 9000000000LL);
    QCOMPARE(query.FieldValue("txt").typeId(), QMetaType::QString);
    QCOMPARE(query.FieldAsString("txt"), QString("宋体 x"));
    QCOMPARE(query.FieldAsString("lng"), QString("long"));
    QCOMPARE(query.FieldAsString("k"), QString("7"));
    // Decimals exactly, never through a double: its scale kept, no digit past 2^53 lost.
    QCOMPARE(query.FieldAsString("n"), QString("1.50"));
    QCOMPARE(query.FieldAsString("wide"), QString("12345678901234567891"));

    query.Next();
    for (const char* field : {"k", "big", "txt", "lng", "n", "wide"}) {
        QVERIFY2(query.FieldValue(field).isNull(), field);
        QCOMPARE(query.FieldAsString(field), QString());
    }
    // A NULL still carries its column's type.
    QCOMPARE(query.FieldValue("k").typeId(), QMetaType::Int);
    QCOMPARE(DatabaseErrorOf([&] { query.FieldAsString("missing"); }), QString("Field 'missing' not found"));
}

void tst_ADODB::queryOpensClosedConnection()
{
    TestDatabase db;
    CHECK_DATABASE(db);
    TADOConnection connection;
    connection.SetConnectionString(db.ConnectionString());
    TADOQuery query;
    query.SetConnection(&connection);
    query.SetSQL("SELECT 1 AS one");
    query.Open();
    // The test never opened the connection, so the query's Open must have done it.
    QVERIFY(connection.Connected());
    QCOMPARE(query.FieldValue("one").toInt(), 1);

    // This query is never given a connection, and Open must say so.
    TADOQuery unbound;
    unbound.SetSQL("SELECT 1");
    QCOMPARE(DatabaseErrorOf([&] { unbound.Open(); }), QString("Missing Connection or ConnectionString"));
}

void tst_ADODB::setSqlClosesTheQuery()
{
    TestDatabase db;
    CHECK_DATABASE(db);
    TADOConnection connection;
    connection.SetConnectionString(db.ConnectionString());
    TADOQuery query;
    query.SetConnection(&connection);
    query.SetSQL("SELECT 'first' AS v");
    query.Open();
    query.Open(); // open already: nothing happens
    QCOMPARE(query.FieldAsString("v"), QString("first"));
    query.SetSQL("SELECT 'second' AS v UNION ALL SELECT 'third'");
    QVERIFY(!query.Active());
    // A closed query counts as being at its end, so a reading loop over it would do nothing.
    QVERIFY(query.Eof());
    query.Open();
    QCOMPARE(query.RecordCount(), 2);
    QCOMPARE(query.FieldAsString("v"), QString("second"));
    query.Close();
    QVERIFY(!query.Active());
}

void tst_ADODB::queryWithoutRows()
{
    TestDatabase db;
    CHECK_DATABASE(db);
    QCOMPARE(db.Exec("CREATE TABLE cards (id integer, card varchar(40))"), QString());
    TADOConnection connection;
    connection.SetConnectionString(db.ConnectionString());
    TADOQuery query;
    query.SetConnection(&connection);
    query.SetSQL("SELECT id, card FROM cards");
    query.Open();
    QVERIFY(query.Active());
    QVERIFY(query.Eof());
    // Without a row, a field that exists reads as empty text and raises no error.
    QCOMPARE(query.FieldAsString("card"), QString());
}

void tst_ADODB::queryRefused_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("message");
    QTest::newRow("no such table") << "SELECT id FROM missing" << "relation \"missing\" does not exist";
    QTest::newRow("syntax") << "SELEC 1" << "syntax error";
    // This statement is valid and the server accepts it; the error is that it yields no columns to
    // read.
    QTest::newRow("no result set") << "CREATE TABLE x (i integer)" << "CommandText does not return a result set";
}

void tst_ADODB::queryRefused()
{
    QFETCH(QString, sql);
    QFETCH(QString, message);
    TestDatabase db;
    CHECK_DATABASE(db);
    TADOConnection connection;
    connection.SetConnectionString(db.ConnectionString());
    TADOQuery query;
    query.SetConnection(&connection);
    query.SetSQL(sql);
    const QString said = DatabaseErrorOf([&] { query.Open(); });
    QVERIFY2(said.contains(message), qPrintable(said));
    QVERIFY(!query.Active());
    // The connection goes on working.
    query.SetSQL("SELECT 2 AS two");
    query.Open();
    QCOMPARE(query.FieldAsString("two"), QString("2"));
}

void tst_ADODB::queryManyRows()
{
    TestDatabase db;
    CHECK_DATABASE(db);
    // Each card is its id padded with zeros to 20 characters: 42 becomes 00000000000000000042.
    QCOMPARE(db.Exec("CREATE TABLE cards AS SELECT i AS id, lpad(i::text, 20, '0') AS card "
                     "FROM generate_series(1, 50000) AS i"),
             QString());
    TADOConnection connection;
    connection.SetConnectionString(db.ConnectionString());
    TADOQuery query;
    query.SetConnection(&connection);
    query.SetSQL("SELECT id, card FROM cards ORDER BY id");
    query.Open();
    QCOMPARE(query.RecordCount(), 50000);
    qsizetype rows = 0;
    bool allMatch = true;
    for (; !query.Eof(); query.Next()) {
        // The ids run from 1 without gaps, so the number of rows seen so far is also the id
        // expected in this one. A skipped, repeated or misplaced row breaks the match.
        ++rows;
        // The outcome is gathered in one flag and verified once after the loop, not at each of the
        // 50000 rows.
        allMatch = allMatch && query.FieldValue("id").toLongLong() == rows &&
                   query.FieldAsString("card") == QString::number(rows).rightJustified(20, u'0');
    }
    QCOMPARE(rows, 50000);
    QVERIFY(allMatch);
}

void tst_ADODB::commandBindsKeyAndText()
{
    TestDatabase db;
    CHECK_DATABASE(db);
    QCOMPARE(db.Exec("CREATE TABLE cards (id integer PRIMARY KEY, card varchar(40));"
                     "INSERT INTO cards VALUES (1, '1'), (2, '2'), (3, '3')"),
             QString());
    TADOConnection connection;
    connection.SetConnectionString(db.ConnectionString());
    TADOQuery query;
    query.SetConnection(&connection);
    query.SetSQL("SELECT id, card FROM cards ORDER BY id");
    query.Open();

    // Values are bound by position: the first question mark takes the card, the second the key.
    // The command shares the connection with the query whose rows are being walked, as a repair
    // does.
    TADOCommand update(connection, "UPDATE cards SET card = ? WHERE id = ?");
    for (; !query.Eof(); query.Next()) {
        // The key goes back as read; a quote in the text is only text.
        update.Execute({"O'" + query.FieldAsString("card"), query.FieldValue("id")});
    }
    QList<QVariantList> rows;
    // Read through the helper's separate session, which sees the updates only if they were
    // committed.
    QCOMPARE(db.Select("SELECT card FROM cards ORDER BY id", rows), QString());
    QCOMPARE(rows, (QList<QVariantList>{{"O'1"}, {"O'2"}, {"O'3"}}));
}

// The command binds once and binds anew only when a value outgrows its buffer or changes type.
void tst_ADODB::commandTakesValuesOfEveryLengthAndType()
{
    TestDatabase db;
    CHECK_DATABASE(db);
    QCOMPARE(db.Exec("CREATE TABLE cards (id integer PRIMARY KEY, card text)"), QString());
    TADOConnection connection;
    connection.SetConnectionString(db.ConnectionString());
    TADOCommand insert(connection, "INSERT INTO cards VALUES (?, ?)");
    // 9000 characters of three bytes each in UTF-8, or 27000 bytes.
    const QString longText(9000, u'宋');
    // The order matters: a short text after a long one must not keep the long one's tail, a NULL
    // comes between two texts, and the number 12 changes the type, which the last text changes
    // back.
    const QVariantList cards{"a", longText, "b", QVariant(), QString(4000, u'x') + "y", 12, "宋体"};
    // The position is the key, so sorting by id gives the cards in the order they were sent.
    for (qsizetype i = 0; i < cards.size(); ++i)
        insert.Execute({int(i), cards[i]});
    QList<QVariantList> rows;
    QCOMPARE(db.Select("SELECT card FROM cards ORDER BY id", rows), QString());
    QList<QVariantList> expected;
    // The column holds text, so the number 12 is expected back as "12"; NULL stays NULL.
    for (const QVariant& card : cards)
        expected << QVariantList{card.isNull() ? QVariant() : QVariant(card.toString())};
    // Checked first, because the loop uses the same index into both lists.
    QCOMPARE(rows.size(), expected.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // NULL and empty text give the same string, so NULL is compared separately.
        QCOMPARE(rows[i][0].isNull(), expected[i][0].isNull());
        QCOMPARE(rows[i][0].toString(), expected[i][0].toString());
    }
}

void tst_ADODB::commandRefused()
{
    TestDatabase db;
    CHECK_DATABASE(db);
    QCOMPARE(db.Exec("CREATE TABLE cards (id integer PRIMARY KEY, card varchar(4));"
                     "INSERT INTO cards VALUES (1, 'a'), (2, 'b')"),
             QString());
    TADOConnection connection;
    connection.SetConnectionString(db.ConnectionString());
    TADOCommand update(connection, "UPDATE cards SET card = ? WHERE id = ?");
    // Making the command is enough to open the connection; nothing has been executed yet.
    QVERIFY(connection.Connected());
    // Eight characters for a column of four: the server refuses the value when the statement runs.
    const QString said = DatabaseErrorOf([&] { update.Execute({"too long", 1}); });
    QVERIFY2(said.contains("value too long"), qPrintable(said));
    // The same statement runs again afterwards.
    update.Execute({"ok", 2});
    QList<QVariantList> rows;
    QCOMPARE(db.Select("SELECT card FROM cards ORDER BY id", rows), QString());
    // The refused update left row 1 as it was, and the one after it took effect.
    QCOMPARE(rows, (QList<QVariantList>{{"a"}, {"ok"}}));

    // Making and running the command both stand inside the call, so the missing table may be
    // reported at either step.
    const QString missing = DatabaseErrorOf([&] {
        TADOCommand command(connection, "UPDATE missing SET card = ? WHERE id = ?");
        command.Execute({"x", 1});
    });
    QVERIFY2(missing.contains("relation \"missing\" does not exist"), qPrintable(missing));
}

void tst_ADODB::connectionExecutes()
{
    TestDatabase db;
    CHECK_DATABASE(db);
    QCOMPARE(db.Exec("CREATE TABLE cards (id integer PRIMARY KEY, card varchar(40))"), QString());
    TADOConnection connection;
    connection.SetConnectionString(db.ConnectionString());
    // Called on a closed connection, which it must open by itself. The values are an integer and a
    // text, bound in the order of the question marks.
    connection.Execute("INSERT INTO cards VALUES (?, ?)", {5, "five"});
    QVERIFY(connection.Connected());
    QList<QVariantList> rows;
    QCOMPARE(db.Select("SELECT id, card FROM cards", rows), QString());
    QCOMPARE(rows, (QList<QVariantList>{{5, "five"}}));
}

// Supplies main(), which creates the application object and runs the slots of the class.
QTEST_MAIN(tst_ADODB)
#include "tst_ADODB.moc"
