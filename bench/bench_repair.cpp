// Times the repair pass over a large VIPCardMaster on PostgreSQL, against the floor any
// implementation pays: the same select through Qt and the same updates through the same
// command in a bare loop, with their new values worked out beforehand.
//
//   bench_repair --server FILE [--rows N]... [--repeat K]
//
// FILE holds the server facts (PGHOST=, PGPORT=, PGUSER=, PGPASSWORD=), as scripts/local-postgres.sh
// writes them. Each measurement runs in a child process of its own, so that its peak memory is
// its own; the child gets the connection string on its standard input, never on its command line.

#include "ADODB.h"
#include "AnsiString.h"
#include "NoCrypt.h"
#include "RepairPass.h"
#include "RepairRule.h"
#include "Settings.h"
#include "TestDatabase.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTextStream>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

namespace {

// Per hundred rows: 89 correct, 3 plain ten-digit numbers, 3 plain numbers without their zeros,
// 4 cipher texts of numbers without their zeros, 1 that is no card number at all. Under the
// built-in key a digit d enciphers to "6d", so the server makes the cipher texts itself.
QString FillStatement(qint64 rows)
{
    return QStringLiteral(
               "INSERT INTO VIPCardMaster (VCM_ID, VCM_CardID) "
               "SELECT g, CASE "
               "  WHEN g % 100 < 3 THEN lpad(n::text, 10, '0') "
               "  WHEN g % 100 < 6 THEN (n % 100000000)::text "
               "  WHEN g % 100 < 10 THEN regexp_replace((n % 10000000)::text, '([0-9])', '6\\1', 'g') "
               "  WHEN g % 100 = 10 THEN (ARRAY['N/A', '60616A6', 'ZZ60616263', "
               "                               '无卡号'])[g / 100 % 4 + 1] "
               "  ELSE regexp_replace(lpad(n::text, 10, '0'), '([0-9])', '6\\1', 'g') "
               "END "
               "FROM (SELECT g, (g::bigint * 2654435761) % 10000000000 AS n "
               "      FROM generate_series(1, %1) AS g) AS s")
        .arg(rows);
}

const QString kDigest =
    QStringLiteral("SELECT md5(string_agg(VCM_CardID, ',' ORDER BY VCM_ID)) FROM VIPCardMaster");

[[noreturn]] void Fail(const QString& message)
{
    std::fprintf(stderr, "bench_repair: %s\n", qPrintable(message));
    std::exit(1);
}

qint64 PeakResidentKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// User and system time of this process so far.
qint64 CpuMicroseconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto micro = [](const timeval& t) { return qint64(t.tv_sec) * 1000000 + t.tv_usec; };
    return micro(usage.ru_utime) + micro(usage.ru_stime);
}

qint64 ResidentKiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly | QIODevice::Text))
        return -1;
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine())
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// ---------------------------------------------------------------------------------------------
// The child: one measurement on a table that is ready.

void CheckKey(const std::string& key)
{
    // The fill makes its cipher texts on the server for the built-in key only.
    if (EncryptStr("0123456789", key) != "60616263646566676869")
        Fail("the fill needs the built-in card key; unset BRAMLOW_CARD_KEY");
}

void OpenConnection(TADOConnection& connection)
{
    const QString connectionString = QTextStream(stdin).readLine();
    connection.SetConnectionString(connectionString);
    connection.SetConnected(true);
}

void MeasurePass()
{
    const std::string key = CardKey();
    CheckKey(key);
    TADOConnection connection;
    OpenConnection(connection);
    TADOQuery query;
    query.SetConnection(&connection);
    const qint64 residentBefore = ResidentKiB();

    const qint64 cpuBefore = CpuMicroseconds();
    QElapsedTimer timer;
    timer.start();
    const RepairCounts counts = RepairCardNumbers(query, connection, key);
    const qint64 elapsed = timer.nsecsElapsed();
    const qint64 cpu = CpuMicroseconds() - cpuBefore;

    std::printf("nanoseconds=%lld cpu_us=%lld peak_kib=%lld before_kib=%lld written=%d encrypted=%d "
                "decrypted=%d padded=%d\n",
                static_cast<long long>(elapsed), static_cast<long long>(cpu),
                static_cast<long long>(PeakResidentKiB()),
                static_cast<long long>(residentBefore),
                counts.EncryptedCount + counts.DecryptedCount + counts.PaddedCount,
                counts.EncryptedCount, counts.DecryptedCount, counts.PaddedCount);
}

// One update's parameters: the new cipher text, and the key and stored value as read.
using PlannedWrite = QList<TADOParameter>;

struct Plan {
    std::vector<PlannedWrite> writes;
    qsizetype selected = 0;
};

// The rows the pass would write and what it would write to them, in the select's order.
Plan PlanWrites(TADOConnection& connection, const std::string& key)
{
    Plan plan;
    TADOQuery select;
    select.SetConnection(&connection);
    select.SetSQL(kSelectCards);
    select.Open();
    for (; !select.Eof(); select.Next()) {
        ++plan.selected;
        RepairWrite write = RepairOf(select.FieldAsString(QStringLiteral("VCM_CardID")), key);
        if (write.way != RepairWay::None)
            plan.writes.push_back({TADOParameter(std::move(write.cipherText)),
                                   select.FieldAsParameter(QStringLiteral("VCM_ID")),
                                   select.FieldAsParameter(QStringLiteral("VCM_CardID"))});
    }
    return plan;
}

void MeasureBaseline()
{
    const std::string key = CardKey();
    CheckKey(key);
    TADOConnection connection;
    OpenConnection(connection);
    const Plan plan = PlanWrites(connection, key);
    const std::vector<PlannedWrite>& writes = plan.writes;
    const qint64 residentBefore = ResidentKiB();

    const qint64 cpuBefore = CpuMicroseconds();
    QElapsedTimer timer;
    timer.start();
    QSqlQuery select(connection.Database());
    select.setForwardOnly(true);
    select.setNumericalPrecisionPolicy(QSql::HighPrecision);
    if (!select.exec(kSelectCards))
        Fail(select.lastError().text());
    // Every row is read before the first write, as the pass does it, but nothing is kept.
    qsizetype selected = 0;
    while (select.next()) {
        [[maybe_unused]] const QVariant id = select.value(0);
        [[maybe_unused]] const QVariant stored = select.value(1);
        ++selected;
    }
    if (select.lastError().isValid())
        Fail(select.lastError().text());
    select.finish();
    // The same statement through the same command, one execution per written row.
    TADOCommand update(connection, kUpdateCard);
    for (const PlannedWrite& write : writes)
        update.Execute(write);
    const qint64 elapsed = timer.nsecsElapsed();
    const qint64 cpu = CpuMicroseconds() - cpuBefore;
    if (selected != plan.selected)
        Fail(QStringLiteral("the baseline read %1 rows, its plan %2").arg(selected).arg(plan.selected));

    std::printf("nanoseconds=%lld cpu_us=%lld peak_kib=%lld before_kib=%lld written=%zu\n",
                static_cast<long long>(elapsed), static_cast<long long>(cpu),
                static_cast<long long>(PeakResidentKiB()),
                static_cast<long long>(residentBefore), writes.size());
}

// ---------------------------------------------------------------------------------------------
// The parent: fills, runs the children, checks and prints.

using Facts = std::map<QString, qint64>;

Facts RunChild(const QString& measure, const QString& connectionString)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--measure"), measure});
    if (!child.waitForStarted())
        Fail(QStringLiteral("cannot start the %1 measurement").arg(measure));
    child.write(connectionString.toUtf8() + '\n');
    child.closeWriteChannel();
    child.waitForFinished(-1);
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0)
        Fail(QStringLiteral("the %1 measurement failed").arg(measure));
    Facts facts;
    const QByteArray output = child.readAllStandardOutput().trimmed();
    for (const QByteArray& pair : output.split(' ')) {
        const qsizetype equals = pair.indexOf('=');
        if (equals > 0)
            facts[QString::fromLatin1(pair.left(equals))] = pair.mid(equals + 1).toLongLong();
    }
    if (!facts.count(QStringLiteral("nanoseconds")))
        Fail(QStringLiteral("the %1 measurement printed no time").arg(measure));
    return facts;
}

void Exec(TestDatabase& db, const QString& sql)
{
    if (const QString error = db.Exec(sql); !error.isEmpty())
        Fail(error);
}

QString Digest(TestDatabase& db)
{
    QList<QVariantList> rows;
    if (const QString error = db.Select(kDigest, rows); !error.isEmpty())
        Fail(error);
    return rows.value(0).value(0).toString();
}

void Refill(TestDatabase& db, qint64 rows)
{
    Exec(db, QStringLiteral("TRUNCATE VIPCardMaster"));
    Exec(db, FillStatement(rows));
    Exec(db, QStringLiteral("VACUUM ANALYZE VIPCardMaster"));
    Exec(db, QStringLiteral("CHECKPOINT"));
}

QString MiB(qint64 kib) { return QString::number(double(kib) / 1024.0, 'f', 1); }

// The fastest of the runs, which is the one least disturbed by the rest of the machine; the
// highest peak memory of them all.
Facts Best(const std::vector<Facts>& runs)
{
    Facts best = runs.front();
    for (const Facts& run : runs) {
        if (run.at("nanoseconds") < best.at("nanoseconds")) {
            const qint64 peak = best.at("peak_kib");
            best = run;
            best["peak_kib"] = peak;
        }
        best["peak_kib"] = std::max(best.at("peak_kib"), run.at("peak_kib"));
    }
    return best;
}

void Benchmark(qint64 rows, int repeats, const QString& tableScript)
{
    TestDatabase db;
    if (!db.Error().isEmpty())
        Fail(db.Error());
    if (const QString error = db.ExecFile(tableScript); !error.isEmpty())
        Fail(error);

    // Turn about, so that a slow spell of the machine does not fall on one side only.
    std::vector<Facts> passRuns;
    std::vector<Facts> baselineRuns;
    for (int i = 0; i < repeats; ++i) {
        Refill(db, rows);
        passRuns.push_back(RunChild(QStringLiteral("pass"), db.ConnectionString()));
        const QString passDigest = Digest(db);

        Refill(db, rows);
        baselineRuns.push_back(RunChild(QStringLiteral("baseline"), db.ConnectionString()));
        const QString baselineDigest = Digest(db);

        // Both must have made the same writes, or the comparison says nothing.
        const qint64 passWritten = passRuns.back().at("written");
        const qint64 baselineWritten = baselineRuns.back().at("written");
        if (passWritten != baselineWritten || passDigest != baselineDigest)
            Fail(QStringLiteral("the pass and the baseline left different tables (%1 and %2 rows "
                                "written)")
                     .arg(passWritten)
                     .arg(baselineWritten));
    }
    const Facts pass = Best(passRuns);
    const Facts baseline = Best(baselineRuns);

    const double passSeconds = double(pass.at("nanoseconds")) / 1e9;
    const double baselineSeconds = double(baseline.at("nanoseconds")) / 1e9;
    const auto line = [rows](const char* name, const Facts& run, double seconds) {
        return QStringLiteral("  %1 %2 s  %3 rows/s  CPU %4 s  peak RSS %5 MiB\n")
            .arg(QString::fromLatin1(name), -9)
            .arg(seconds, 7, 'f', 2)
            .arg(qRound64(double(rows) / seconds), 7)
            .arg(double(run.at("cpu_us")) / 1e6, 6, 'f', 2)
            .arg(MiB(run.at("peak_kib")));
    };
    QTextStream out(stdout);
    out << QStringLiteral("%1 rows, %2 written (encrypted %3, decrypted %4, padded %5), best of %6\n")
               .arg(rows)
               .arg(pass.at("written"))
               .arg(pass.at("encrypted"))
               .arg(pass.at("decrypted"))
               .arg(pass.at("padded"))
               .arg(repeats);
    out << line("pass", pass, passSeconds);
    out << line("baseline", baseline, baselineSeconds);
    out << QStringLiteral("  ratio pass/baseline %1; the process held %2 MiB before the pass\n")
               .arg(passSeconds / baselineSeconds, 0, 'f', 3)
               .arg(MiB(pass.at("before_kib")));
    out.flush();
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription("Times the card-number repair pass against a bare loop.");
    parser.addHelpOption();
    const QCommandLineOption server("server", "The file with the server facts.", "file");
    const QCommandLineOption rows("rows", "Rows to fill and repair; may be given more than once.", "n");
    const QCommandLineOption repeat("repeat", "Runs of each measurement; the fastest counts (3).", "k", "3");
    const QCommandLineOption measure("measure", "Internal: one measurement, pass or baseline.", "what");
    parser.addOptions({server, rows, repeat, measure});
    parser.process(app);

    try {
        if (parser.isSet(measure)) {
            if (parser.value(measure) == "pass")
                MeasurePass();
            else if (parser.value(measure) == "baseline")
                MeasureBaseline();
            else
                Fail("--measure takes pass or baseline");
            return 0;
        }
        if (!parser.isSet(server))
            Fail("--server FILE is needed");
        qputenv("BRAMLOW_TEST_PG", parser.value(server).toLocal8Bit());
        QStringList counts = parser.values(rows);
        if (counts.isEmpty())
            counts = {QStringLiteral("100000"), QStringLiteral("1000000")};
        bool repeatsOk = false;
        const int repeats = parser.value(repeat).toInt(&repeatsOk);
        if (!repeatsOk || repeats <= 0)
            Fail("--repeat takes a positive number");
        for (const QString& count : counts) {
            bool ok = false;
            const qint64 n = count.toLongLong(&ok);
            if (!ok || n <= 0)
                Fail("--rows takes a positive number");
            Benchmark(n, repeats, QStringLiteral(BRAMLOW_TABLE_SCRIPT));
        }
    } catch (const Exception& e) {
        Fail(FromAnsi(e.Message()));
    }
    return 0;
}
