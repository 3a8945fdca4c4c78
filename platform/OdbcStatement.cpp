/*
 * Runs SQL through ODBC on the connection of an open QSqlDatabase, with one statement handle per
 * object. For repeated commands, Prepare comes first and Execute then binds the values: Bind
 * copies each into a buffer kept in bindings_, and the driver is told of it again only when the
 * declaration has to change. For queries, ExecuteDirect leaves the result open for Columns, Fetch
 * and Value, and Close runs through what remains. Once the handle exists, failed calls end in
 * Fail, which throws EDatabaseError with the driver's messages.
 */
#include "OdbcStatement.h"

#include "AnsiString.h"

#include <QSqlDriver>

#include <sql.h>
#include <sqlext.h>

#include <climits>
#include <cstring>

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "the driver manager's wide characters are UTF-16");

namespace {

// Text parameters go as wide text, so that no code page stands between the value as read and
// the server; a narrow column compares with its wide form exactly.
SQLSMALLINT WideSqlType(int sqlType)
{
    switch (sqlType) {
    case SQL_CHAR: return SQL_WCHAR;
    case SQL_VARCHAR: return SQL_WVARCHAR;
    case SQL_LONGVARCHAR: return SQL_WLONGVARCHAR;
    default: return static_cast<SQLSMALLINT>(sqlType);
    }
}

SQLSMALLINT SqlTypeOfValue(const QVariant& value)
{
    // Used when the parameter declares no type. Unsigned int goes as a big integer, since
    // 4000000000 does not fit a signed 32-bit one. Strings, dates and a variant without a type go
    // as text.
    switch (value.typeId()) {
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return SQL_INTEGER;
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return SQL_BIGINT;
    case QMetaType::Bool:
        return SQL_BIT;
    case QMetaType::Double:
    case QMetaType::Float:
        return SQL_DOUBLE;
    case QMetaType::QByteArray:
        return SQL_VARBINARY;
    default:
        return SQL_WVARCHAR;
    }
}

bool IsIntegerSqlType(SQLSMALLINT type)
{
    return type == SQL_INTEGER || type == SQL_SMALLINT || type == SQL_TINYINT || type == SQL_BIGINT ||
           type == SQL_BIT;
}

bool IsNumberSqlType(SQLSMALLINT type)
{
    return type == SQL_NUMERIC || type == SQL_DECIMAL || type == SQL_FLOAT || type == SQL_REAL ||
           type == SQL_DOUBLE;
}

bool IsBinarySqlType(SQLSMALLINT type)
{
    return type == SQL_BINARY || type == SQL_VARBINARY || type == SQL_LONGVARBINARY;
}

// A text parameter declared smaller than this would change its declaration, and so cost a new
// prepare, whenever a longer value came; the server's longest ordinary text parameter.
constexpr SQLULEN kTextParameterSize = 4000;

} // namespace

// The buffer a parameter is bound to, and the type it is bound with.
struct OdbcStatement::Binding {
    SQLSMALLINT cType = 0;
    SQLSMALLINT sqlType = 0;
    // Characters for text, bytes for binary, precision for numbers; stays 0 for integers.
    SQLULEN size = 0;
    SQLSMALLINT scale = 0;
    // SQLBindParameter is given the addresses of this buffer's bytes and of indicator, and the
    // driver reads both only at SQLExecute, so they must stay valid and in place until then.
    QByteArray buffer;
    // Length of the value in bytes, or SQL_NULL_DATA.
    SQLLEN indicator = 0;
    bool bound = false;
};

OdbcStatement::OdbcStatement(const QSqlDatabase& db)
{
    const QVariant connection = db.driver() ? db.driver()->handle() : QVariant();
    // Qt's ODBC driver hands out its connection handle as a void pointer.
    if (!db.isOpen() || connection.metaType() != QMetaType::fromType<void*>() || !connection.value<void*>())
        throw EDatabaseError("Operation is not allowed when the object is closed.");
    // The connection handle remains Qt's; only the statement allocated from it is owned here, so
    // this object should go before the connection is closed.
    SQLHANDLE dbc = connection.value<void*>();
    SQLHANDLE statement = SQL_NULL_HSTMT;
    // Fail cannot serve here: it reads its messages from the statement handle, which does not
    // exist yet.
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &statement)))
        throw EDatabaseError("The driver could not allocate a statement.");
    handle_ = statement;
}

OdbcStatement::~OdbcStatement()
{
    if (handle_)
        SQLFreeHandle(SQL_HANDLE_STMT, handle_);
}

void OdbcStatement::Prepare(const QString& sql)
{
    // ODBC declares the text as non-const although it only reads it. The length passed below
    // counts UTF-16 units, not bytes.
    auto* text = const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(sql.utf16()));
    if (!SQL_SUCCEEDED(SQLPrepareW(handle_, text, static_cast<SQLINTEGER>(sql.size()))))
        Fail();
}

void OdbcStatement::Execute(const QList<TADOParameter>& parameters)
{
    if (bindings_.size() < static_cast<std::size_t>(parameters.size()))
        bindings_.resize(static_cast<std::size_t>(parameters.size()));
    // ODBC numbers parameters from 1, the list from 0.
    for (qsizetype i = 0; i < parameters.size(); ++i)
        Bind(static_cast<unsigned short>(i + 1), parameters[i]);

    const SQLRETURN result = SQLExecute(handle_);
    // A searched update that matches no row says SQL_NO_DATA.
    if (!SQL_SUCCEEDED(result) && result != SQL_NO_DATA)
        Fail();
    // Raises errors that come after the first count and leaves the statement ready for the next
    // Execute. Rows that the command returned are dropped.
    Close();
}

void OdbcStatement::ExecuteDirect(const QString& sql)
{
    auto* text = const_cast<SQLWCHAR*>(reinterpret_cast<const SQLWCHAR*>(sql.utf16()));
    // Unlike Execute, this does not call Close, so the rows are still there for Columns and Fetch.
    const SQLRETURN result = SQLExecDirectW(handle_, text, static_cast<SQLINTEGER>(sql.size()));
    if (!SQL_SUCCEEDED(result) && result != SQL_NO_DATA)
        Fail();
}

QList<OdbcStatement::Column> OdbcStatement::Columns()
{
    SQLSMALLINT count = 0;
    // A statement without a result set reports 0 columns, which gives an empty list.
    if (!SQL_SUCCEEDED(SQLNumResultCols(handle_, &count)))
        Fail();
    QList<Column> columns;
    for (SQLUSMALLINT i = 1; i <= count; ++i) {
        SQLWCHAR name[256];
        SQLSMALLINT nameLength = 0;
        SQLSMALLINT type = 0;
        SQLULEN size = 0;
        SQLSMALLINT scale = 0;
        SQLSMALLINT nullable = 0;
        if (!SQL_SUCCEEDED(SQLDescribeColW(handle_, i, name, 256, &nameLength, &type, &size, &scale, &nullable)))
            Fail();
        // The driver reports the full length even when it had to cut the name: for one of 300
        // characters nameLength is 300, while the buffer holds 255 and a terminator. The size is
        // capped because SQLULEN can exceed an int.
        columns.append({QString::fromUtf16(reinterpret_cast<const char16_t*>(name), qMin<qsizetype>(nameLength, 255)),
                        type, int(qMin<SQLULEN>(size, SQLULEN(INT_MAX))), scale});
    }
    return columns;
}

bool OdbcStatement::Fetch()
{
    const SQLRETURN result = SQLFetch(handle_);
    if (result == SQL_NO_DATA)
        return false;
    if (!SQL_SUCCEEDED(result))
        Fail();
    return true;
}

// Reads one column, counted from 0, of the row last fetched; a database NULL gives an invalid
// QVariant. SQLGetData hands out long data once, and many drivers want ascending column order, so
// read each column once per row, from left to right.
QVariant OdbcStatement::Value(int column, int sqlType)
{
    const auto number = static_cast<SQLUSMALLINT>(column + 1);
    const auto type = static_cast<SQLSMALLINT>(sqlType);
    SQLLEN indicator = 0;
    if (IsIntegerSqlType(type)) {
        qint64 value = 0;
        if (!SQL_SUCCEEDED(SQLGetData(handle_, number, SQL_C_SBIGINT, &value, sizeof value, &indicator)))
            Fail();
        return indicator == SQL_NULL_DATA ? QVariant() : QVariant(qlonglong(value));
    }
    // SQL_NUMERIC and SQL_DECIMAL are not listed: they are read as text below, which keeps digits
    // that a double would round away.
    if (type == SQL_FLOAT || type == SQL_REAL || type == SQL_DOUBLE) {
        double value = 0;
        if (!SQL_SUCCEEDED(SQLGetData(handle_, number, SQL_C_DOUBLE, &value, sizeof value, &indicator)))
            Fail();
        return indicator == SQL_NULL_DATA ? QVariant() : QVariant(value);
    }
    if (IsBinarySqlType(type)) {
        QByteArray data;
        const bool present = ReadPieces(number, SQL_C_BINARY, [&](const char* piece, qsizetype length) {
            data.append(piece, length);
        });
        return present ? QVariant(data) : QVariant();
    }
    QString text;
    return AppendText(column, text) ? QVariant(text) : QVariant();
}

bool OdbcStatement::AppendText(int column, QString& text)
{
    // Pieces are measured in bytes, two to a UTF-16 unit. A NULL returns false and leaves text as
    // it was.
    return ReadPieces(static_cast<unsigned short>(column + 1), SQL_C_WCHAR, [&](const char* piece, qsizetype length) {
        text.append(QStringView(reinterpret_cast<const char16_t*>(piece), length / 2));
    });
}

// In pieces until the driver has no more: a driver that cannot tell the whole length
// (SQL_NO_TOTAL) still hands over every piece.
template <typename Take>
bool OdbcStatement::ReadPieces(unsigned short number, short cType, Take take)
{
    const bool text = cType == SQL_C_WCHAR;
    char piece[8192];
    // A piece that does not hold the rest fills the buffer, text less its terminating zero.
    const qsizetype full = qsizetype(sizeof piece) - (text ? 2 : 0);
    for (;;) {
        SQLLEN indicator = 0;
        const SQLRETURN result = SQLGetData(handle_, number, cType, piece, sizeof piece, &indicator);
        // Nothing was left to read, which is not a NULL: the value counts as present.
        if (result == SQL_NO_DATA)
            return true;
        if (!SQL_SUCCEEDED(result))
            Fail();
        if (indicator == SQL_NULL_DATA)
            return false;
        // The indicator tells how much was left before this call. A text of 20000 bytes reports
        // 20000, 11810 and 3620, and is taken as 8190, 8190 and 3620. SQL_SUCCESS_WITH_INFO alone
        // does not prove a cut, as it also carries other warnings.
        const bool more =
            result == SQL_SUCCESS_WITH_INFO && (indicator == SQL_NO_TOTAL || indicator > SQLLEN(full));
        take(piece, more ? full : qsizetype(indicator));
        if (!more)
            return true;
    }
}

QMetaType OdbcStatement::ValueType(int sqlType)
{
    const auto type = static_cast<SQLSMALLINT>(sqlType);
    // Must come before the integer test, which also accepts SQL_BIGINT and would answer int.
    if (type == SQL_BIGINT)
        return QMetaType::fromType<qlonglong>();
    if (IsIntegerSqlType(type))
        return QMetaType::fromType<int>();
    if (type == SQL_FLOAT || type == SQL_REAL || type == SQL_DOUBLE)
        return QMetaType::fromType<double>();
    if (IsBinarySqlType(type))
        return QMetaType::fromType<QByteArray>();
    return QMetaType::fromType<QString>();
}

void OdbcStatement::Close()
{
    // Whatever follows (further counts, a procedure's return status) may still carry an error.
    SQLRETURN result = SQL_SUCCESS;
    do
        result = SQLMoreResults(handle_);
    while (SQL_SUCCEEDED(result));
    if (result != SQL_NO_DATA)
        Fail();
    // SQL_CLOSE discards the cursor only; the prepared statement and its bound parameters stay
    // usable.
    SQLFreeStmt(handle_, SQL_CLOSE);
}

// Works out in wanted how the value has to be declared, then reuses the parameter's binding if it
// fits or makes a new one. number counts from 1, and bindings_ must already have an entry for it.
void OdbcStatement::Bind(unsigned short number, const TADOParameter& parameter)
{
    const QVariant& value = parameter.value;
    Binding wanted;
    wanted.sqlType = parameter.sqlType != 0 ? WideSqlType(parameter.sqlType) : SqlTypeOfValue(value);
    QByteArray data;
    qsizetype room = 0; // bytes for the longest value the declaration takes
    if (IsIntegerSqlType(wanted.sqlType)) {
        wanted.cType = SQL_C_SBIGINT;
        const qint64 integer = value.toLongLong();
        data = QByteArray(reinterpret_cast<const char*>(&integer), sizeof integer);
        room = data.size();
    } else if (IsNumberSqlType(wanted.sqlType)) {
        // The decimal text as read: the driver converts it at the column's precision and scale.
        wanted.cType = SQL_C_CHAR;
        const bool exact = wanted.sqlType == SQL_NUMERIC || wanted.sqlType == SQL_DECIMAL;
        // An exact number without a declared size gets precision 38, and room is then max(40, 64)
        // = 64 bytes.
        wanted.size = parameter.size > 0 ? SQLULEN(parameter.size) : exact ? 38 : 0;
        wanted.scale = static_cast<SQLSMALLINT>(qMax(parameter.scale, 0));
        data = value.toString().toLatin1();
        room = qMax<qsizetype>(qsizetype(wanted.size) + 2, 64); // sign and point too
    } else if (IsBinarySqlType(wanted.sqlType)) {
        wanted.cType = SQL_C_BINARY;
        data = value.toByteArray();
        wanted.size = qMax(SQLULEN(qMax(parameter.size, 0)), SQLULEN(data.size()));
        room = qsizetype(wanted.size);
    } else {
        wanted.cType = SQL_C_WCHAR;
        const QString text = value.toString();
        data = QByteArray(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
        // A fixed-length column keeps its length; others take the common text size, so the
        // declaration stays the same from row to row.
        const SQLULEN declared =
            wanted.sqlType == SQL_WCHAR && parameter.size > 0 ? SQLULEN(parameter.size) : kTextParameterSize;
        // A text of 10 characters is declared as 4000, one of 5000 as 5000, with room for 10000
        // bytes.
        wanted.size = qMax(declared, SQLULEN(text.size()));
        room = qsizetype(wanted.size) * 2;
    }

    // Text and binary declarations only grow: a shorter value fits the declaration it finds.
    Binding& binding = bindings_[number - 1];
    const bool growing = wanted.cType == SQL_C_WCHAR || wanted.cType == SQL_C_BINARY;
    // After a text of 5000 characters, one of 10 fits and needs no new binding. Numbers must match
    // in size exactly, since it is their precision.
    const bool fits = binding.bound && binding.cType == wanted.cType && binding.sqlType == wanted.sqlType &&
                      binding.scale == wanted.scale &&
                      (growing ? binding.size >= wanted.size : binding.size == wanted.size) &&
                      binding.buffer.size() >= data.size() + 2;
    if (!fits) {
        // This also resets bound, so if SQLBindParameter fails below, the next call binds afresh.
        binding = wanted;
        binding.buffer = QByteArray(qMax(room, data.size()) + 2, '\0');
    }
    // Two zero bytes after the value: a terminated narrow or wide text for drivers that look.
    std::memcpy(binding.buffer.data(), data.constData(), std::size_t(data.size()));
    binding.buffer[data.size()] = '\0';
    binding.buffer[data.size() + 1] = '\0';
    // The two closing zeros are not counted. A null value still left a converted default in the
    // buffer, but SQL_NULL_DATA makes the driver ignore it.
    binding.indicator = value.isNull() ? SQL_NULL_DATA : SQLLEN(data.size());
    // The driver already knows these addresses and picks up the new bytes at the next SQLExecute.
    if (fits)
        return;
    const SQLRETURN result =
        SQLBindParameter(handle_, number, SQL_PARAM_INPUT, binding.cType, binding.sqlType, binding.size,
                         binding.scale, binding.buffer.data(), SQLLEN(binding.buffer.size()), &binding.indicator);
    if (!SQL_SUCCEEDED(result))
        Fail();
    binding.bound = true;
}

// Does not return; callers rely on that and go on as if their call had succeeded.
void OdbcStatement::Fail()
{
    QStringList messages;
    SQLWCHAR state[SQL_SQLSTATE_SIZE + 1];
    SQLWCHAR text[SQL_MAX_MESSAGE_LENGTH];
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    // Records count from 1, and the first failing read ends the list. They must be read before
    // SQLFreeStmt, because another call on the handle discards them.
    for (SQLSMALLINT record = 1;; ++record) {
        const SQLRETURN result = SQLGetDiagRecW(SQL_HANDLE_STMT, handle_, record, state, &native, text,
                                                SQL_MAX_MESSAGE_LENGTH, &length);
        if (!SQL_SUCCEEDED(result))
            break;
        messages << QString::fromUtf16(reinterpret_cast<const char16_t*>(text),
                                       qMin<qsizetype>(length, SQL_MAX_MESSAGE_LENGTH - 1))
                        .trimmed();
    }
    // Drops an open cursor, so the statement can be run again after the exception.
    SQLFreeStmt(handle_, SQL_CLOSE);
    if (messages.isEmpty())
        messages << QStringLiteral("The driver reported an error without a message.");
    throw EDatabaseError(ToAnsiForMessage(messages.join(u' ')));
}
