// Time and memory of TADOQuery::Open over the rows the repair pass reads: an integer key and a
// 20-character card text per row. Needs a PostgreSQL server as the tests have it:
//   scripts/local-postgres.sh start /tmp/pg
//   BRAMLOW_TEST_PG=/tmp/pg/env build/bench/bench_ADOQuery [rows] [--declare-fetch]
//   scripts/local-postgres.sh stop /tmp/pg
// --declare-fetch lets the PostgreSQL driver hand rows over in batches instead of buffering the
// whole result first (SQL Server's driver streams rows anyway).

#include "ADODB.h"
#include "AnsiString.h"
#include "TestDatabase.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

namespace {

// A line of /proc/self/status such as "VmHWM:", in kB.
long StatusKb(const QByteArray& key)
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLong();
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    long long rows = 1000000;
    bool declareFetch = false;
    for (const QString& argument : app.arguments().mid(1)) {
        if (argument == "--declare-fetch")
            declareFetch = true;
        else
            rows = argument.toLongLong();
    }

    TestDatabase db;
    if (!db.Error().isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(db.Error()));
        return 1;
    }
    const QString error = db.Exec(
        QStringLiteral("CREATE TABLE VIPCardMaster AS SELECT i AS VCM_ID, "
                       "lpad(i::text, 20, '7')::varchar(4000) AS VCM_CardID FROM generate_series(1, %1) AS i")
            .arg(rows));
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }

    try {
        TADOConnection connection;
        QString text = db.ConnectionString();
        if (declareFetch)
            text.replace("Debug=0", "Debug=0;UseDeclareFetch=1;Fetch=10000");
        connection.SetConnectionString(text);
        connection.SetConnected(true);
        const long before = StatusKb("VmRSS:");

        TADOQuery query;
        query.SetConnection(&connection);
        query.SetSQL(" select VCM_ID,VCM_CardID from VIPCardMaster ORDER BY VCM_ID");
        QElapsedTimer timer;
        timer.start();
        query.Open();
        const qint64 openMs = timer.elapsed();
        const long afterOpen = StatusKb("VmRSS:");

        timer.restart();
        long long characters = 0;
        for (; !query.Eof(); query.Next())
            characters += query.FieldAsString("VCM_ID").size() + query.FieldAsString("VCM_CardID").size();
        const qint64 walkMs = timer.elapsed();

        std::printf("rows %lld%s\n", static_cast<long long>(query.RecordCount()),
                    declareFetch ? " (driver fetches in batches)" : "");
        std::printf("open %lld ms, walk %lld ms (%lld characters read)\n", static_cast<long long>(openMs),
                    static_cast<long long>(walkMs), characters);
        std::printf("memory: %ld MB before open, %ld MB after, %ld MB at the peak\n", before / 1024,
                    afterOpen / 1024, StatusKb("VmHWM:") / 1024);
    } catch (const Exception& e) {
        std::fprintf(stderr, "%s\n", qPrintable(FromAnsi(e.Message())));
        return 1;
    }
    return 0;
}
