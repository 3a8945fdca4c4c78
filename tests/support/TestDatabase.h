#pragma once

#include <QList>
#include <QString>
#include <QVariantList>

// The test PostgreSQL server, as the file named by BRAMLOW_TEST_PG describes it
// (lines PGHOST=, PGPORT=, PGUSER=, PGPASSWORD=).
struct TestServer {
    QString host;
    int port = 0;
    QString user;
    QString password;
    QString error; // why the facts could not be read; empty when they could

    static TestServer FromEnvironment();
};

// A database of its own on the test server, made when the object is made and dropped when it
// goes, so tests running in parallel never meet. Reached through the PostgreSQL Unicode ODBC
// driver. Error texts are the driver's; no password or connection string is ever printed.
class TestDatabase {
public:
    TestDatabase();
    ~TestDatabase();

    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    // Empty when the database stands; otherwise why not (check it first).
    QString Error() const { return error_; }
    QString Name() const { return name_; }
    const TestServer& Server() const { return server_; }

    // An ADO connection string for this database: the ODBC provider with the ODBC string in
    // Extended Properties.
    QString ConnectionString() const { return ConnectionString(server_); }
    // The same with other server facts (a wrong password or port).
    QString ConnectionString(const TestServer& server) const;
    // The ODBC string itself.
    QString OdbcConnectString(const TestServer& server) const;

    // Raw SQL for fixtures and checks, over a connection of the helper's own. Each returns the
    // driver's error text, empty on success. A text of several statements runs as one.
    QString Exec(const QString& sql);
    QString ExecFile(const QString& path);
    QString Select(const QString& sql, QList<QVariantList>& rows);

private:
    QString OpenFixtureConnection();

    TestServer server_;
    QString name_;
    QString fixtureConnection_;
    QString error_;
};
