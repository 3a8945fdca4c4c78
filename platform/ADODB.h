#pragma once

#include "SysUtils.h"

#include <QObject>
#include <QPointer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <memory>

// Stand-ins for the class library's ADO components, over Qt SQL's ODBC driver. Connection
// strings are ADO's (see ConnectionString.h); every row a query selects is held in memory.

// A failure the database or its driver reports. The message is the driver's own text (as 8-bit
// GBK text), or ADO's wording for what never reaches a driver; never a password or a
// connection string.
class EDatabaseError : public Exception {
public:
    using Exception::Exception;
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

// One prepared statement, executed many times. It must not outlive its connection.
class TADOCommand {
public:
    // Opens the connection first when it is closed. Throws EDatabaseError.
    TADOCommand(TADOConnection& connection, const QString& sql);
    ~TADOCommand();

    TADOCommand(const TADOCommand&) = delete;
    TADOCommand& operator=(const TADOCommand&) = delete;

    // Binds the values to the "?" placeholders in order and executes; whatever the statement
    // returns is dropped at once. Throws EDatabaseError.
    void Execute(const QVariantList& parameters);

private:
    QSqlQuery query_;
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
    // As the driver typed the value: an integer column gives integers.
    QVariant FieldValue(const QString& name) const;

private:
    struct ResultSet;

    QPointer<TADOConnection> connection_;
    QString sql_;
    std::unique_ptr<ResultSet> rows_;
    qsizetype current_ = 0;
};
