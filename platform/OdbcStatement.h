#pragma once

#include "ADODB.h"

#include <QSqlDatabase>
#include <QString>

#include <vector>

// One statement on the ODBC connection under a Qt database, driven through the ODBC handle Qt
// exposes. Qt binds every parameter afresh on each execution, and FreeTDS then prepares the
// statement again each time; here a parameter is bound once and rebound only when its type or
// size changes, so each execution is one request to the server. Qt also reads text into a
// buffer of the column's declared size and loses a value whose UTF-8 form is longer; here every
// value is read whole, and numbers exactly.
class OdbcStatement {
public:
    // A column of a result set as the server typed it.
    struct Column {
        QString name;
        int sqlType = 0; // SQL_INTEGER, SQL_NUMERIC, SQL_VARCHAR, ...
        int size = 0;    // length, or precision
        int scale = 0;
    };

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

    // Runs a statement at once and leaves its rows to Fetch. Throws EDatabaseError.
    void ExecuteDirect(const QString& sql);
    // The result set's columns; none when the statement gives no rows.
    QList<Column> Columns();
    // Moves to the next row; false past the last. Throws EDatabaseError.
    bool Fetch();
    // The current row's column (from 0; each at most once, in increasing order), typed by its
    // SQL type: integers as qlonglong, floating numbers as double, binary as QByteArray, every
    // other value as text (a decimal as its exact digits). A null QVariant for NULL.
    QVariant Value(int column, int sqlType);
    // The current row's column read as text and appended to text; false for NULL.
    bool AppendText(int column, QString& text);
    // The type Value gives for a column of that SQL type (an integer column of up to 32 bits
    // as int, for the values to convert to).
    static QMetaType ValueType(int sqlType);
    // Takes in whatever the statement still has to give and closes its cursor.
    void Close();

private:
    struct Binding;

    void Bind(unsigned short number, const TADOParameter& parameter);
    template <typename Take>
    bool ReadPieces(unsigned short number, short cType, Take take);
    [[noreturn]] void Fail();

    void* handle_ = nullptr;
    std::vector<Binding> bindings_;
};
