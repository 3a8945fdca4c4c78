#pragma once

#include "SysUtils.h"

#include <QObject>
#include <QPointer>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <memory>

class OdbcStatement;

// Stand-ins for the class library's ADO components: Qt SQL's ODBC driver opens the connection,
// and queries and commands run on its ODBC handle (OdbcStatement.h). Connection strings are
// ADO's (see ConnectionString.h); every row a query selects is held in memory.

// A failure the database or its driver reports. The message is the driver's own text (as 8-bit
// GBK text), or ADO's wording for what never reaches a driver; never a password or a
// connection string.
class EDatabaseError : public Exception {
public:
    using Exception::Exception;
};

// A value for a statement's parameter with the server type it goes as. A field gives the type
// it was read with (the column's ODBC SQL type, length or precision, and scale), so that the
// server compares the value exactly as it holds it: a numeric key at its precision and scale,
// a CHAR value as CHAR. Without a type (sqlType 0) the value's own decides: text or integer.
struct TADOParameter {
    explicit TADOParameter(QVariant value = {}) : value(std::move(value)) {}
    TADOParameter(QVariant value, int sqlType, int size, int scale)
        : value(std::move(value)), sqlType(sqlType), size(size), scale(scale) {}

    QVariant value;
    int sqlType = 0;
    int size = 0;
    int scale = 0;
};

class TADOConnection : public QObject {
    Q_OBJECT

public:
    // Throws Exception when Qt's ODBC driver cannot be loaded.
    explicit TADOConnection(QObject* owner = nullptr);
    // Closes an open connection.
    ~TADOConnection() override;

    bool Connected() const;
    // true opens the connection (nothing when it is open), false closes it.
    // Opening throws EDatabaseError.
    void SetConnected(bool value);

    QString ConnectionString() const;
    // Throws EDatabaseError while the connection is open, as ADO refuses it then.
    void SetConnectionString(const QString& text);

    // Kept for the form's settings; no login dialog is ever shown.
    bool LoginPrompt() const;
    void SetLoginPrompt(bool value);

    // The provider a connection string that names none goes to.
    QString Provider() const;
    void SetProvider(const QString& provider);

    // One statement with positional "?" parameters, at once and on its own; opens the
    // connection first when it is closed. Throws EDatabaseError.
    void Execute(const QString& sql, const QVariantList& parameters = {});

    // For TADOQuery and TADOCommand.
    QSqlDatabase Database() const;

private:
    QString name_;
    QString connectionString_;
    QString provider_ = QStringLiteral("MSDASQL.1");
    bool loginPrompt_ = true;
};

// One prepared statement, executed many times, each time one request to the server. It must
// not outlive its connection.
class TADOCommand {
public:
    // Opens the connection first when it is closed. Throws EDatabaseError.
    TADOCommand(TADOConnection& connection, const QString& sql);
    ~TADOCommand();

    TADOCommand(const TADOCommand&) = delete;
    TADOCommand& operator=(const TADOCommand&) = delete;

    // Binds the values to the "?" placeholders in order and executes; whatever the statement
    // returns is dropped at once. Throws EDatabaseError.
    void Execute(const QList<TADOParameter>& parameters);
    // Each value typed by itself.
    void Execute(const QVariantList& parameters);

private:
    std::unique_ptr<OdbcStatement> statement_;
};

class TADOQuery : public QObject {
    Q_OBJECT

public:
    explicit TADOQuery(QObject* owner = nullptr);
    ~TADOQuery() override;

    TADOConnection* Connection() const;
    void SetConnection(TADOConnection* connection);

    QString SQL() const;
    // Closes an open query first.
    void SetSQL(const QString& text);

    // Executes the statement and reads every selected row into memory before it returns, so
    // the connection has no pending result when the caller writes through it. Opens a closed
    // connection first; does nothing when the query is open. Throws EDatabaseError.
    void Open();
    void Close();
    bool Active() const;

    // Past the last row (at once for no rows).
    bool Eof() const;
    void Next();
    qsizetype RecordCount() const;

    // The current row's field by name (without regard to case). Throws EDatabaseError for a
    // name the query did not select. NULL reads as the empty text.
    QString FieldAsString(const QString& name) const;
    // As the driver typed the value: an integer column gives integers; a numeric or decimal
    // column gives the exact decimal text, never a rounded double.
    QVariant FieldValue(const QString& name) const;
    // The value with the column's type, to hand back to the server in a statement.
    TADOParameter FieldAsParameter(const QString& name) const;

private:
    struct ResultSet;

    // The field's column; throws EDatabaseError when the query is closed or selected no such field.
    std::size_t ColumnIndex(const QString& name) const;

    QPointer<TADOConnection> connection_;
    QString sql_;
    std::unique_ptr<ResultSet> rows_;
    qsizetype current_ = 0;
};
