#pragma once

#include "ADODB.h"

#include <QSqlDatabase>
#include <QString>

#include <vector>

// One prepared statement on the ODBC connection under a Qt database, driven through the ODBC
// handle Qt exposes: Qt binds every parameter afresh on each execution, and FreeTDS then
// prepares the statement again each time. Here a parameter is bound once and rebound only when
// its type or size changes, so each execution is one request to the server.
class OdbcStatement {
public:
    // Throws EDatabaseError when the database is not an open ODBC connection.
    explicit OdbcStatement(const QSqlDatabase& db);
    ~OdbcStatement();

    OdbcStatement(const OdbcStatement&) = delete;
    OdbcStatement& operator=(const OdbcStatement&) = delete;

    // Throws EDatabaseError with the driver's text.
    void Prepare(const QString& sql);
    // Binds the values to the "?" placeholders in order, executes, and takes in every result
    // the statement returns, so the connection is free for the next statement. Throws
    // EDatabaseError with the driver's text.
    void Execute(const QList<TADOParameter>& parameters);

private:
    struct Binding;

    void Bind(unsigned short number, const TADOParameter& parameter);
    [[noreturn]] void Fail();

    void* handle_ = nullptr;
    std::vector<Binding> bindings_;
};
