/*
 * Runs SQL over ODBC and serves query results from memory. A connection registers one named entry
 * with Qt and looks its handle up by that name at each use; commands and queries open it on demand
 * and run their statements on that handle through OdbcStatement. A query needs its connection and
 * SQL text first; Open then copies the whole result into a column-wise ResultSet, and the field
 * readers pick values from it by column name and a row index that Next moves until Eof.
 */
#include "ADODB.h"

#include "AnsiString.h"
#include "ConnectionString.h"
#include "OdbcStatement.h"

#include <QSqlError>

#include <algorithm>
#include <atomic>
#include <vector>

namespace {

const char kOdbcDriver[] = "QODBC";

// The driver's own words; Qt's prefix ("QODBC: Unable to connect") only when the driver said nothing.
EDatabaseError DatabaseError(const QSqlError& error)
{
    QString text = error.databaseText().trimmed();
    if (text.isEmpty())
        text = error.driverText().trimmed();
    return EDatabaseError(ToAnsiForMessage(text));
}

// OdbcStatement gives an integer column as int or qlonglong.
bool IsIntegerType(QMetaType type)
{
    return type == QMetaType::fromType<int>() || type == QMetaType::fromType<qlonglong>();
}

} // namespace

// ---------------------------------------------------------------------------------------------

TADOConnection::TADOConnection(QObject* owner) : QObject(owner)
{
    // Names must be unique in the process, because addDatabase replaces a registered connection of
    // the same name. The counter is atomic, so connections made on different threads still differ:
    // the first is "TADOConnection-1", the next "TADOConnection-2".
    static std::atomic<int> serial{0};
    name_ = QStringLiteral("TADOConnection-%1").arg(++serial);
    bool valid = false;
    if (QSqlDatabase::isDriverAvailable(kOdbcDriver))
        valid = QSqlDatabase::addDatabase(kOdbcDriver, name_).isValid();
    if (!valid) {
        // The destructor does not run when a constructor throws, so the entry is taken out here;
        // for a name that was never registered this does nothing.
        QSqlDatabase::removeDatabase(name_);
        throw Exception("The ODBC database driver of Qt (QODBC) cannot be loaded");
    }
}

TADOConnection::~TADOConnection()
{
    {
        // The inner block ends this handle's life before removeDatabase, which expects that no
        // QSqlDatabase object still refers to the connection.
        QSqlDatabase db = Database();
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(name_);
}

bool TADOConnection::Connected() const { return Database().isOpen(); }

void TADOConnection::SetConnected(bool value)
{
    QSqlDatabase db = Database();
    if (!value) {
        db.close();
        return;
    }
    if (db.isOpen())
        return;
    // Translated at each opening, so a changed string or provider counts from the next one. A
    // translation error is thrown before the Qt connection is touched.
    const OdbcConnection odbc = TranslateConnectionString(connectionString_, provider_);
    if (!odbc.error.isEmpty())
        throw EDatabaseError(odbc.error.toStdString());
    db.setDatabaseName(odbc.databaseName);
    db.setConnectOptions(odbc.connectOptions);
    // The outcome is kept rather than tested at once, so that the database name is cleared after a
    // failed opening too.
    const bool opened = db.open();
    // The Qt connection keeps no copy of the password once the driver has it.
    db.setDatabaseName(QString());
    if (!opened)
        throw DatabaseError(db.lastError());
}

QString TADOConnection::ConnectionString() const { return connectionString_; }

void TADOConnection::SetConnectionString(const QString& text)
{
    if (Connected())
        throw EDatabaseError("Operation is not allowed when the object is open.");
    connectionString_ = text;
}

bool TADOConnection::LoginPrompt() const { return loginPrompt_; }
void TADOConnection::SetLoginPrompt(bool value) { loginPrompt_ = value; }

QString TADOConnection::Provider() const { return provider_; }
// Accepted while the connection is open, unlike a new connection string, but without effect until
// the next opening.
void TADOConnection::SetProvider(const QString& provider) { provider_ = provider; }

void TADOConnection::Execute(const QString& sql, const QVariantList& parameters)
{
    // The temporary command prepares the statement, runs it and is gone at the end of the line.
    // For many runs of one statement, a TADOCommand kept by the caller prepares it only once.
    TADOCommand(*this, sql).Execute(parameters);
}

// The false keeps the lookup from opening a closed connection as a side effect. The returned
// object shares the registered connection, so opening or closing it acts on that connection.
QSqlDatabase TADOConnection::Database() const { return QSqlDatabase::database(name_, false); }

// ---------------------------------------------------------------------------------------------

TADOCommand::TADOCommand(TADOConnection& connection, const QString& sql)
{
    if (!connection.Connected())
        connection.SetConnected(true);
    statement_ = std::make_unique<OdbcStatement>(connection.Database());
    statement_->Prepare(sql);
}

TADOCommand::~TADOCommand() = default;

void TADOCommand::Execute(const QList<TADOParameter>& parameters)
{
    statement_->Execute(parameters);
}

void TADOCommand::Execute(const QVariantList& parameters)
{
    QList<TADOParameter> typed;
    typed.reserve(parameters.size());
    for (const QVariant& value : parameters)
        typed.append(TADOParameter(value));
    statement_->Execute(typed);
}

// ---------------------------------------------------------------------------------------------

// Column by column: integers as 64-bit numbers, texts in one shared buffer, anything else as
// variants; a million rows of a key and a short text take a few tens of megabytes.
struct TADOQuery::ResultSet {
    enum class Kind { Integer, Text, Other };

    // Every row adds one entry to nulls and one to the store its kind selects: integers, textEnds
    // or others. A NULL takes a place there too, which is why one row number indexes them all.
    struct Column {
        QString name;
        Kind kind = Kind::Other;
        QMetaType type; // as the driver typed the values
        // As the server typed the column, for handing a value back (TADOParameter).
        int sqlType = 0;
        int size = 0;
        int scale = 0;
        std::vector<qint64> integers;
        QString text;
        // Where each row's text stops in the shared buffer; it starts where the previous row's
        // stops. The rows "ab", "" and "cde" give the buffer "abcde" and the ends 2, 2, 5, so row
        // 2 is the 3 characters from position 2.
        std::vector<qsizetype> textEnds;
        std::vector<QVariant> others;
        std::vector<bool> nulls;

        // The current row's value, texts straight into the shared buffer.
        void Read(OdbcStatement& select, int index)
        {
            if (kind == Kind::Text) {
                nulls.push_back(!select.AppendText(index, text));
                textEnds.push_back(text.size());
                return;
            }
            const QVariant value = select.Value(index, sqlType);
            nulls.push_back(value.isNull());
            // A NULL is stored as 0 here; only its flag in nulls tells it from a real zero, so
            // readers check the flag first.
            if (kind == Kind::Integer)
                integers.push_back(value.toLongLong());
            else
                others.push_back(value);
        }

        QVariant Value(qsizetype row) const
        {
            // A null variant that still carries the column's type, so the caller can tell a NULL
            // integer from a NULL text.
            if (nulls[static_cast<std::size_t>(row)])
                return QVariant(type);
            switch (kind) {
            case Kind::Integer: {
                QVariant value(static_cast<qlonglong>(integers[static_cast<std::size_t>(row)]));
                // Storage is 64-bit for both integer types; this turns the value back into an int
                // where the driver typed the column so.
                value.convert(type);
                return value;
            }
            case Kind::Text:
                return Text(row);
            case Kind::Other:
                break;
            }
            return others[static_cast<std::size_t>(row)];
        }

        // NULL as the empty text.
        QString String(qsizetype row) const
        {
            const auto at = static_cast<std::size_t>(row);
            if (nulls[at])
                return {};
            switch (kind) {
            case Kind::Integer:
                return QString::number(integers[at]);
            case Kind::Text:
                return Text(row);
            case Kind::Other:
                break;
            }
            return others[at].toString();
        }

        QString Text(qsizetype row) const
        {
            const qsizetype end = textEnds[static_cast<std::size_t>(row)];
            const qsizetype start = row == 0 ? 0 : textEnds[static_cast<std::size_t>(row - 1)];
            return text.mid(start, end - start);
        }
    };

    std::vector<Column> columns;
    qsizetype count = 0;

    // A pass asks for the same few names on every row: each is looked for once, without
    // regard to case, and found again as it was asked for.
    int IndexOf(const QString& name) const
    {
        // Compared exactly, so "ID" and "id" get an entry each, both leading to the same column. A
        // name not found is remembered as -1. Of columns whose names differ at most in case, the
        // first selected wins.
        for (const auto& [askedName, index] : asked)
            if (askedName == name)
                return index;
        int index = -1;
        for (std::size_t i = 0; i < columns.size() && index < 0; ++i)
            if (columns[i].name.compare(name, Qt::CaseInsensitive) == 0)
                index = static_cast<int>(i);
        asked.emplace_back(name, index);
        return index;
    }

private:
    // Grows during const lookups, so even reading fields from several threads at once needs a lock
    // outside.
    mutable std::vector<std::pair<QString, int>> asked;
};

TADOQuery::TADOQuery(QObject* owner) : QObject(owner) {}

TADOQuery::~TADOQuery() = default;

TADOConnection* TADOQuery::Connection() const { return connection_; }

void TADOQuery::SetConnection(TADOConnection* connection)
{
    Close();
    connection_ = connection;
}

QString TADOQuery::SQL() const { return sql_; }

void TADOQuery::SetSQL(const QString& text)
{
    Close();
    sql_ = text;
}

void TADOQuery::Open()
{
    if (Active())
        return;
    // The QPointer turns null when the connection object is destroyed, so that case ends here as
    // well.
    if (!connection_)
        throw EDatabaseError("Missing Connection or ConnectionString");
    if (!connection_->Connected())
        connection_->SetConnected(true);

    // Filled apart from rows_ and moved there only when complete: an exception on the way leaves
    // the query closed, not open with part of the rows.
    auto rows = std::make_unique<ResultSet>();
    OdbcStatement select(connection_->Database());
    select.ExecuteDirect(sql_);
    const QList<OdbcStatement::Column> columns = select.Columns();
    // Known only after execution, so a statement that selects nothing has already run on the
    // server when this throws.
    if (columns.isEmpty()) {
        select.Close();
        throw EDatabaseError("CommandText does not return a result set");
    }
    for (const OdbcStatement::Column& described : columns) {
        auto& column = rows->columns.emplace_back();
        column.name = described.name;
        column.sqlType = described.sqlType;
        column.size = described.size;
        column.scale = described.scale;
        column.type = OdbcStatement::ValueType(described.sqlType);
        // Decides the store for the whole column before any row is read; Read and the value
        // readers all branch on it.
        column.kind = IsIntegerType(column.type) ? ResultSet::Kind::Integer
                      : column.type.id() == QMetaType::QString ? ResultSet::Kind::Text
                                                               : ResultSet::Kind::Other;
    }
    // Every row before Open returns, so the connection has no pending result when the caller
    // writes through it. The PostgreSQL ODBC driver also reads the whole result set into its own
    // memory when the statement runs.
    while (select.Fetch()) {
        for (std::size_t i = 0; i < rows->columns.size(); ++i)
            rows->columns[i].Read(select, int(i));
        ++rows->count;
    }
    select.Close();
    rows_ = std::move(rows);
    current_ = 0;
}

void TADOQuery::Close()
{
    rows_.reset();
    current_ = 0;
}

bool TADOQuery::Active() const { return rows_ != nullptr; }

// A closed query counts as being at its end, so a reading loop over it stops at once.
bool TADOQuery::Eof() const { return !rows_ || current_ >= rows_->count; }

void TADOQuery::Next()
{
    // The index stops at count, one past the last row: with 3 rows it goes from 0 to 3, Eof is
    // true at 3, and further calls change nothing.
    if (rows_ && current_ < rows_->count)
        ++current_;
}

qsizetype TADOQuery::RecordCount() const { return rows_ ? rows_->count : 0; }

QString TADOQuery::FieldAsString(const QString& name) const
{
    // Looked up before the row count is tested, so a closed query or an unknown name throws even
    // when no rows were selected.
    const std::size_t index = ColumnIndex(name);
    if (rows_->count == 0)
        return {};
    // At the end the index equals count, so it is held to the last row: with 3 rows, index 3 reads
    // row 2.
    return rows_->columns[index].String(std::min(current_, rows_->count - 1));
}

QVariant TADOQuery::FieldValue(const QString& name) const
{
    const std::size_t index = ColumnIndex(name);
    if (rows_->count == 0)
        return {};
    // Past the last row the last one stays current.
    return rows_->columns[index].Value(std::min(current_, rows_->count - 1));
}

TADOParameter TADOQuery::FieldAsParameter(const QString& name) const
{
    const auto& column = rows_->columns[ColumnIndex(name)];
    // The value comes from the current row, the type, size and scale from the column, so a NULL
    // also goes back with its server type.
    return TADOParameter(FieldValue(name), column.sqlType, column.size, column.scale);
}

std::size_t TADOQuery::ColumnIndex(const QString& name) const
{
    if (!rows_)
        throw EDatabaseError("Cannot perform this operation on a closed dataset");
    const int index = rows_->IndexOf(name);
    if (index < 0)
        throw EDatabaseError(ToAnsiForMessage(QStringLiteral("Field '%1' not found").arg(name)));
    return static_cast<std::size_t>(index);
}
