/*
 * Checks a queue of texts shared between threads and the log thread that takes texts from it and
 * appends them, time-stamped, to one file per day. The start-up and shutdown tests run in child
 * processes that send back a short report and an exit status; they come first, while this process
 * has no threads of its own. The queue tests then let several takers compete for the same texts.
 * The remaining tests start a log thread on a temporary folder with a scripted clock and a private
 * application object, push texts, wait for the queue to drain and compare the folder's contents.
 * Holding the clock stops the thread in the middle of a line, which makes the order of events
 * repeatable.
 */
#include "ChildProcess.h"
#include "uSafeObj.h"

#include <QtTest>

#include <linux/capability.h>
#include <sys/syscall.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <latch>
#include <optional>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace {

using Files = QMap<QString, QByteArray>;

// "yyyy-MM-dd HH:mm:ss" as a reading of the local clock; no time zone involved.
std::chrono::local_seconds At(const QString& text)
{
    // For "2024-03-05 14:30:00" the first ten characters are the date, and position 11 skips the
    // blank before the time. The text must have exactly this form.
    const QDate date = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
    const QTime time = QTime::fromString(text.mid(11), QStringLiteral("HH:mm:ss"));
    using namespace std::chrono;
    // Builds local midnight of the date and adds the time of day to it, so daylight saving and the
    // machine's time zone have no influence.
    return local_days{year{date.year()} / month{static_cast<unsigned>(date.month())} /
                      day{static_cast<unsigned>(date.day())}} +
           hours{time.hour()} + minutes{time.minute()} + seconds{time.second()};
}

// Hands out the given readings one per call; the last one repeats. Notes when each call
// returned. Held, the first call waits for Release: the log thread then stands inside its
// first line while the test arranges the queue behind it.
class TestClock {
public:
    // Needs at least one reading, because Read uses the last one as its fallback.
    TestClock(const QStringList& readings, bool held) : held_(held)
    {
        for (const QString& reading : readings)
            readings_.push_back(At(reading));
    }

    std::chrono::local_seconds Read()
    {
        std::unique_lock guard(lock_);
        // Counted before the wait, so that WaitForHeldRead can notice a call that has begun but is
        // still held.
        ++reads_;
        changed_.notify_all();
        // One condition variable serves both directions, the test waiting for a read and the read
        // waiting for its release. The predicate sends a thread back to waiting when the wake-up
        // was meant for the other side.
        changed_.wait(guard, [this] { return !held_; });
        // With two readings, successive calls use the indexes 0, 1, 1, 1 and so on.
        const auto reading = readings_[std::min(returned_.size(), readings_.size() - 1)];
        // Taken after the wait, so the time spent being held doesn't count towards the spans
        // measured between reads.
        returned_.push_back(std::chrono::steady_clock::now());
        return reading;
    }

    std::size_t Reads()
    {
        // Counts calls that have begun, including one still held, whereas Returned lists those
        // that have finished.
        std::lock_guard guard(lock_);
        return reads_;
    }

    // True once the first call waits.
    bool WaitForHeldRead()
    {
        std::unique_lock guard(lock_);
        // Gives up with false after five seconds, so a log thread that never reads the clock fails
        // the test instead of hanging it.
        return changed_.wait_for(guard, 5s, [this] { return reads_ > 0; });
    }

    // Lasting: later reads don't wait either. Calling it again changes nothing, which the
    // destructor of RunningLogThread relies on.
    void Release()
    {
        {
            std::lock_guard guard(lock_);
            held_ = false;
        }
        // Everyone is woken because the log thread and the test may both be waiting on this
        // variable.
        changed_.notify_all();
    }

    std::vector<std::chrono::steady_clock::time_point> Returned()
    {
        // Hands out a copy made under the lock, so the caller can go through it while the log
        // thread keeps reading the clock.
        std::lock_guard guard(lock_);
        return returned_;
    }

private:
    // Guards the hold flag, the counter and the return times. The readings are filled in by the
    // constructor and not changed afterwards.
    std::mutex lock_;
    std::condition_variable changed_;
    bool held_;
    std::vector<std::chrono::local_seconds> readings_;
    std::size_t reads_ = 0;
    std::vector<std::chrono::steady_clock::time_point> returned_;
};

// Root passes every permission check. Take that away from the calling thread alone;
// a thread it starts inherits its credentials.
bool DropFileAccessOverride()
{
    // A process number of 0 stands for the calling thread. Version 3 of this interface spreads the
    // capabilities over two 32-bit words, hence the array below.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
    if (::syscall(SYS_capget, &header, data) != 0)
        return false;
    // Both capability numbers are below 32, so they sit in the first word. The permitted set stays
    // as it is; clearing the effective bits is enough to make permission checks apply.
    data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    return ::syscall(SYS_capset, &header, data) == 0;
}

struct Setup {
    // With this single reading every line lands in 2024-03-05.txt with the stamp 10:00:00, unless
    // a test supplies other readings.
    QStringList readings{QStringLiteral("2024-03-05 10:00:00")};
    bool applicationTerminated = false;
    bool withoutFileAccessOverride = false;
    bool clockHeld = false;
};

// A log thread writing into a test folder under a test clock and application object.
// Stops it and waits for its end on the way out, also when a check has failed.
class RunningLogThread {
public:
    RunningLogThread(const QString& folder, const Setup& setup = {})
        : clock_(std::make_shared<TestClock>(setup.readings, setup.clockHeld))
    {
        // Set before the thread exists, so its very first test already sees the application
        // terminating.
        if (setup.applicationTerminated)
            application_.SetTerminated();
        TLogThreadOptions options;
        options.folder = QFile::encodeName(folder + QLatin1Char('/')).toStdString();
        // The function keeps its own share of the clock, so the clock lives as long as any copy of
        // the options does.
        options.clock = [clock = clock_] { return clock->Read(); };
        // A plain pointer into this object: the thread must have ended before application_ is
        // destroyed, which the destructor ensures.
        options.application = &application_;
        std::optional<TCreatedThread<TLogThread>> created;
        if (setup.withoutFileAccessOverride) {
            // The rights are dropped in a helper thread that creates the log thread and then ends.
            // The log thread inherits the reduced rights while the test's own thread keeps its
            // full ones. After the join, created can be read without a lock. If the drop fails,
            // nothing is created and Started returns false.
            std::thread([&] {
                if (DropFileAccessOverride())
                    created = TThread::Create<TLogThread>(options);
            }).join();
        } else {
            created = TThread::Create<TLogThread>(options);
        }
        if (created) {
            thread_ = created->Thread;
            handle_ = created->Handle;
        }
    }

    ~RunningLogThread()
    {
        // The release must come first: a thread still held inside Read could not reach its stop
        // test, and the wait below would run out.
        clock_->Release();
        handle_.Terminate();
        // Carrying on would destroy the application object while the thread still uses it, so the
        // whole run is aborted instead.
        if (!handle_.WaitFor(10s))
            qFatal("the log thread did not stop");
    }

    // To be checked before pushing, draining or measuring, since those go through the thread
    // pointer.
    bool Started() const { return thread_ != nullptr; }
    const TThreadHandle& Handle() const { return handle_; }
    TApplication& Application() { return application_; }
    TestClock& Clock() { return *clock_; }

    // The queue belongs to the thread and goes with it, so texts must be pushed before the thread
    // is asked to stop.
    void Push(const QByteArray& text) { thread_->LogQueue().Push(text.toStdString()); }

    // The log thread's own processor time over a stretch of wall time; the thread stays
    // running.
    std::chrono::nanoseconds CpuTimeOver(std::chrono::milliseconds stretch)
    {
        // Two readings of the thread's own processor clock are subtracted, so what the test and
        // other threads use in the meantime is left out.
        const std::chrono::nanoseconds before = thread_->CpuTime();
        std::this_thread::sleep_for(stretch);
        return thread_->CpuTime() - before;
    }

    // Returns once every text pushed so far has been written or dropped: the empty
    // text pushed behind them is taken only after the last of them is done.
    bool Drain()
    {
        // An empty count by itself would be too early: it drops to zero when the last text is
        // taken, before its line is written. The marker leaves no trace, as empty texts aren't
        // written. With the clock held this runs into its five-second limit and returns false.
        Push(QByteArray());
        return QTest::qWaitFor([this] { return thread_->LogQueue().Count() == 0; }, 5000);
    }

private:
    TApplication application_;
    std::shared_ptr<TestClock> clock_;
    TLogThread* thread_ = nullptr;
    // Stays usable after the thread has ended, so tests ask it, and not the thread pointer,
    // whether the thread is finished.
    TThreadHandle handle_;
};

// Every entry of a folder with its bytes; folders are listed as "name/".
Files FilesIn(const QString& folder)
{
    Files files;
    // Hidden and system entries are listed too, so a stray file of any kind makes a comparison
    // fail. The map sorts by name, which makes the listing order irrelevant.
    const auto entries = QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden |
                                                    QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (entry.isDir()) {
            // The slash keeps a folder apart from a file of the same name; droppedLines depends on
            // that difference.
            files.insert(entry.fileName() + QLatin1Char('/'), QByteArray());
            continue;
        }
        QFile file(entry.filePath());
        if (!file.open(QIODevice::ReadOnly))
            qFatal("cannot read %s", qPrintable(entry.filePath()));
        files.insert(entry.fileName(), file.readAll());
    }
    return files;
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // Opened without text mode, so CR LF and GBK bytes reach the disk unchanged. An existing file
    // is replaced.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The milliseconds come back as decimal text because a child's report is a byte string. The parent
// takes a report that isn't a number for an error message.
QByteArray Elapsed(const std::function<void()>& step)
{
    QElapsedTimer timer;
    timer.start();
    step();
    return QByteArray::number(timer.elapsed());
}

} // namespace

// Qt Test runs the slots in the order they are declared, so moving a child-process test behind one
// that starts threads would break the condition noted below.
class tst_uSafeObj : public QObject {
    Q_OBJECT

private slots:
    // The start-up and shutdown run in children, before this process starts any thread.
    void refusedThreadAbandonsStartUp();
    void startedThreadWritesIntoProgramFolder();
    void finalizationWhileThreadSleeps();
    void finalizationAfterThreadEndedByItself();
    void programFolderIsTheExecutablesFolder();

    void pop_data();
    void pop();
    void takersShareTextsExactlyOnce_data();
    void takersShareTextsExactlyOnce();
    void twoTakersRaceForOneText();

    void writtenLines_data();
    void writtenLines();
    void droppedLines_data();
    void droppedLines();
    void idleThreadUsesAlmostNoProcessorTime();
    void waitingTextsAreWrittenWithoutPausesThenItPauses();
    void endsAtNextTest_data();
    void endsAtNextTest();
    void textsLeftOverAreDiscarded_data();
    void textsLeftOverAreDiscarded();
    void terminatingAtFirstTestTouchesNothing();
};

void tst_uSafeObj::refusedThreadAbandonsStartUp()
{
    const ChildOutcome outcome = RunInChildProcess([]() -> QByteArray {
        // With no address space left to grow into, the stack of a new thread can't be mapped and
        // its creation is refused. The limit would cripple later tests in this process, which is
        // one reason for the child.
        LimitAddressSpaceToCurrentUse();
        try {
            uSafeObjInitialization();
            return "log thread started";
        } catch (const EThread& e) {
            if (LogThread != nullptr)
                return "LogThread set after a failed start";
            // Finalization must also cope with a start that failed. A crash here would show as an
            // exit status other than 0.
            uSafeObjFinalization();
            return QByteArray::fromStdString(e.Message());
        }
    });
    QCOMPARE(outcome.status, 0);
    QCOMPARE(outcome.report, QByteArray("Thread creation error: Resource temporarily unavailable"));
}

void tst_uSafeObj::startedThreadWritesIntoProgramFolder()
{
    // The process number tells this run's line from those that earlier runs left in the same
    // folder.
    const QByteArray text =
        "written by the started log thread " + QByteArray::number(QCoreApplication::applicationPid());
    const ChildOutcome outcome = RunInChildProcess([&]() -> QByteArray {
        uSafeObjInitialization();
        TSafeStrings& queue = LogThread->LogQueue();
        queue.Push(text.toStdString());
        // The same marker as in Drain: once it has been taken, the line before it is finished.
        queue.Push(std::string());
        const bool taken = WaitUntil([&] { return queue.Count() == 0; });
        uSafeObjFinalization();
        // An empty report means success.
        return taken ? QByteArray() : "texts not taken";
    });
    QCOMPARE(outcome.status, 0);
    QCOMPARE(outcome.report, QByteArray());

    QDir folder(QCoreApplication::applicationDirPath());
    QByteArray line;
    QString dayFile;
    // The day's file is searched for rather than named in advance, because midnight may pass
    // between writing and looking.
    for (const QString& name : folder.entryList({QStringLiteral("*.txt")}, QDir::Files)) {
        QFile file(folder.filePath(name));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        const QList<QByteArray> lines = content.split('\n');
        const auto it = std::find_if(lines.begin(), lines.end(),
                                     [&](const QByteArray& l) { return l.contains(text); });
        if (it == lines.end())
            continue;
        // Splitting removed the line feed; it is put back so that the sizes and the comparison
        // with the whole file come out right.
        line = *it + '\n';
        dayFile = name;
        // Left alone when another run of this test has written there too.
        if (content == line)
            QVERIFY(folder.remove(name));
    }
    QVERIFY2(!dayFile.isEmpty(), "no line in the program's folder");

    // 19 characters of time stamp, a tab, the text, then CR LF.
    QCOMPARE(line.size(), 19 + 1 + text.size() + 2);
    QCOMPARE(line.mid(19), '\t' + text + "\r\n");
    QCOMPARE(dayFile, QString::fromLatin1(line.left(10)) + QStringLiteral(".txt"));
    const QDateTime stamp =
        QDateTime::fromString(QString::fromLatin1(line.left(19)), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    QVERIFY(stamp.isValid());
    QVERIFY(qAbs(stamp.secsTo(QDateTime::currentDateTime())) < 60);
}

void tst_uSafeObj::finalizationWhileThreadSleeps()
{
    const ChildOutcome outcome = RunInChildProcess([]() -> QByteArray {
        uSafeObjInitialization();
        TLogThread* const started = LogThread;
        // Copied while the thread still exists, since finalization releases the thread and
        // LogThread can't be asked afterwards.
        const TThreadHandle end = started->Handle();
        // A second initialization must keep the running thread; the pointer comparison below
        // detects a replacement.
        uSafeObjInitialization();
        if (LogThread != started)
            return "a second log thread";
        if (end.Finished())
            return "the log thread ended by itself";
        const QByteArray elapsed = Elapsed(uSafeObjFinalization);
        return end.Finished() ? elapsed : "the log thread still runs";
    });
    QCOMPARE(outcome.status, 0);
    bool number = false;
    const int milliseconds = outcome.report.toInt(&number);
    // If the child returned a message instead of a number, it is printed as the reason for the
    // failure.
    QVERIFY2(number, outcome.report.constData());
    // One pause of 100 ms at most, with room for a loaded machine.
    QVERIFY2(milliseconds < 400, outcome.report.constData());
}

void tst_uSafeObj::finalizationAfterThreadEndedByItself()
{
    const ChildOutcome outcome = RunInChildProcess([]() -> QByteArray {
        uSafeObjInitialization();
        const TThreadHandle end = LogThread->Handle();
        Application().SetTerminated();
        if (!end.WaitFor(5s))
            return "the log thread did not see the application terminating";
        // The second call finds nothing left to stop and must do no harm.
        return Elapsed([] {
            uSafeObjFinalization();
            uSafeObjFinalization();
        });
    });
    // A touch of the released thread shows as a sanitizer's report and exit status.
    QCOMPARE(outcome.status, 0);
    bool number = false;
    const int milliseconds = outcome.report.toInt(&number);
    QVERIFY2(number, outcome.report.constData());
    // The thread has already ended, so finalization has no pause to wait out, and the limit is
    // tighter than in the test before.
    QVERIFY2(milliseconds < 100, outcome.report.constData());
}

void tst_uSafeObj::programFolderIsTheExecutablesFolder()
{
    const QString folder = QFile::decodeName(QByteArray::fromStdString(ProgramFolder()));
    QVERIFY(folder.endsWith(QLatin1Char('/')));
    // Canonical paths resolve symbolic links, so two spellings of the same folder compare equal.
    QCOMPARE(QFileInfo(folder).canonicalFilePath(),
             QFileInfo(QCoreApplication::applicationDirPath()).canonicalFilePath());
    QCOMPARE(TLogThreadOptions().folder, ProgramFolder());
}

void tst_uSafeObj::pop_data()
{
    QTest::addColumn<QByteArrayList>("waiting");
    QTest::addColumn<int>("takes");
    QTest::addColumn<QByteArrayList>("taken");
    QTest::newRow("new queue: every take is empty") << QByteArrayList() << 3
                                                    << QByteArrayList{"", "", ""};
    QTest::newRow("in queue order, then empty") << QByteArrayList{"A", "B", "C"} << 4
                                                << QByteArrayList{"A", "B", "C", ""};
    // An empty result has two meanings, nothing waiting or an empty text taken. Three takes show
    // that the waiting empty text uses up one of them and doesn't block the text behind it.
    QTest::newRow("waiting empty text is taken and gone")
        << QByteArrayList{"", "A"} << 3 << QByteArrayList{"", "A", ""};
}

void tst_uSafeObj::pop()
{
    QFETCH(QByteArrayList, waiting);
    QFETCH(int, takes);
    QFETCH(QByteArrayList, taken);
    TSafeStrings queue;
    for (const QByteArray& text : waiting)
        queue.Push(text.toStdString());
    QByteArrayList got;
    for (int i = 0; i < takes; ++i)
        got << QByteArray::fromStdString(queue.Pop());
    QCOMPARE(got, taken);
}

void tst_uSafeObj::takersShareTextsExactlyOnce_data()
{
    QTest::addColumn<bool>("pushedWhileTaken");
    QTest::newRow("queue filled beforehand") << false;
    QTest::newRow("queue filled while taken") << true;
}

void tst_uSafeObj::takersShareTextsExactlyOnce()
{
    QFETCH(bool, pushedWhileTaken);
    constexpr int kTexts = 20000;
    constexpr int kTakers = 6;
    TSafeStrings queue;
    const auto push = [&] {
        for (int i = 0; i < kTexts; ++i)
            queue.Push(std::to_string(i));
    };
    if (!pushedWhileTaken)
        push();

    std::atomic<int> takenCount{0};
    std::vector<std::vector<int>> takenBy(kTakers);
    // Counts this thread as well as the takers, so all of them set off together and the
    // competition is as close as possible.
    std::latch start(kTakers + 1);
    std::vector<std::thread> threads;
    for (int t = 0; t < kTakers; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            while (takenCount.load() < kTexts) {
                const std::string text = queue.Pop();
                // The texts are decimal numbers and never empty, so an empty result can mean just
                // one thing here: nothing was waiting. The taker then tries again.
                if (text.empty())
                    continue;
                // Each taker appends to its own list, so no lock is needed; the lists are read
                // after the joins.
                takenBy[t].push_back(std::stoi(text));
                ++takenCount;
            }
        });
    }
    start.arrive_and_wait();
    if (pushedWhileTaken)
        push();
    for (std::thread& thread : threads)
        thread.join();

    std::vector<int> all;
    for (const std::vector<int>& mine : takenBy) {
        // Taken from the front, so each taker sees the texts in queue order.
        QVERIFY(std::is_sorted(mine.begin(), mine.end()));
        all.insert(all.end(), mine.begin(), mine.end());
    }
    std::sort(all.begin(), all.end());
    // The right total together with no equal neighbours after sorting means that no text was lost
    // and none was handed out twice.
    QCOMPARE(int(all.size()), kTexts);
    QVERIFY(std::adjacent_find(all.begin(), all.end()) == all.end());
    QCOMPARE(queue.Pop(), std::string());
}

void tst_uSafeObj::twoTakersRaceForOneText()
{
    // A single race would rarely hit the critical moment, so it is repeated with a new queue each
    // time.
    for (int round = 0; round < 200; ++round) {
        TSafeStrings queue;
        queue.Push("only");
        std::string first, second;
        std::latch start(2);
        std::thread other([&] {
            start.arrive_and_wait();
            second = queue.Pop();
        });
        start.arrive_and_wait();
        first = queue.Pop();
        other.join();
        // Whichever thread wins, the other gets an empty string and the two join to "only". A text
        // handed out twice would give "onlyonly".
        QCOMPARE(first + second, std::string("only"));
    }
}

void tst_uSafeObj::writtenLines_data()
{
    // A line takes two readings, the first for the file name and the second for the time stamp.
    // The rows about midnight are built on that order.
    QTest::addColumn<QStringList>("readings");
    QTest::addColumn<Files>("existing");
    QTest::addColumn<QByteArrayList>("texts");
    QTest::addColumn<Files>("expected");

    const QStringList afternoon{QStringLiteral("2024-03-05 14:30:00")};
    const QString day = QStringLiteral("2024-03-05.txt");
    // "修复日志" and "会员" in GBK.
    const QByteArray gbk = QByteArray::fromHex("D0DEB8B4C8D5D6BEBBE1D4B1");

    QTest::newRow("three texts, three lines in queue order")
        << afternoon << Files() << QByteArrayList{"first", "second", "third"}
        << Files{{day, "2024-03-05 14:30:00\tfirst\r\n"
                       "2024-03-05 14:30:00\tsecond\r\n"
                       "2024-03-05 14:30:00\tthird\r\n"}};
    // 19 for the time stamp, 1 for the tab, 3 for the text and 2 for CR LF make 25.
    QTest::newRow("three bytes at 09:07:03 make a 25-byte line")
        << QStringList{QStringLiteral("2024-03-05 09:07:03")} << Files() << QByteArrayList{"abc"}
        << Files{{day, "2024-03-05 09:07:03\tabc\r\n"}};
    QTest::newRow("single-digit fields get leading zeros")
        << QStringList{QStringLiteral("2024-01-02 03:04:05")} << Files() << QByteArrayList{"z"}
        << Files{{QStringLiteral("2024-01-02.txt"), "2024-01-02 03:04:05\tz\r\n"}};
    QTest::newRow("empty text is not written")
        << afternoon << Files() << QByteArrayList{"", "after"}
        << Files{{day, "2024-03-05 14:30:00\tafter\r\n"}};
    // Percent signs would be altered if the text were ever used as a format string.
    QTest::newRow("CR LF and percent signs stay as they are")
        << afternoon << Files() << QByteArrayList{"one\r\ntwo", "100% %s %d %%"}
        << Files{{day, "2024-03-05 14:30:00\tone\r\ntwo\r\n"
                       "2024-03-05 14:30:00\t100% %s %d %%\r\n"}};
    QTest::newRow("GBK text byte for byte, no byte-order mark")
        << afternoon << Files() << QByteArrayList{gbk}
        << Files{{day, "2024-03-05 14:30:00\t" + gbk + "\r\n"}};
    // The line "late" uses the first two readings. "early" gets the third for its file name and,
    // as the last reading repeats, the same one for its stamp.
    QTest::newRow("after midnight into the new day's file")
        << QStringList{QStringLiteral("2024-03-05 23:59:59"), QStringLiteral("2024-03-05 23:59:59"),
                       QStringLiteral("2024-03-06 00:00:00")}
        << Files() << QByteArrayList{"late", "early"}
        << Files{{day, "2024-03-05 23:59:59\tlate\r\n"},
                 {QStringLiteral("2024-03-06.txt"), "2024-03-06 00:00:00\tearly\r\n"}};
    // The first reading picks the file of the 5th, the second stamps the line with the 6th. The
    // line stays in the older file.
    QTest::newRow("midnight between file name and time stamp")
        << QStringList{QStringLiteral("2024-03-05 23:59:59"), QStringLiteral("2024-03-06 00:00:00")}
        << Files() << QByteArrayList{"on the edge"}
        << Files{{day, "2024-03-06 00:00:00\ton the edge\r\n"}};
    QTest::newRow("existing file without final CR LF continues its last line")
        << afternoon << Files{{day, "2024-03-05 08:00:00\tearlier\r\nno end"}}
        << QByteArrayList{"appended"}
        << Files{{day, "2024-03-05 08:00:00\tearlier\r\nno end2024-03-05 14:30:00\tappended\r\n"}};
    QTest::newRow("other days' files are left alone")
        << afternoon << Files{{QStringLiteral("2024-03-04.txt"), "yesterday"}}
        << QByteArrayList{"today"}
        << Files{{QStringLiteral("2024-03-04.txt"), "yesterday"},
                 {day, "2024-03-05 14:30:00\ttoday\r\n"}};
}

void tst_uSafeObj::writtenLines()
{
    QFETCH(QStringList, readings);
    QFETCH(Files, existing);
    QFETCH(QByteArrayList, texts);
    QFETCH(Files, expected);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // Existing files are put in place before the thread starts, so it can't write ahead of them.
    for (auto it = existing.cbegin(); it != existing.cend(); ++it)
        QVERIFY(WriteFile(folder.filePath(it.key()), it.value()));

    Setup setup;
    setup.readings = readings;
    RunningLogThread log(folder.path(), setup);
    QVERIFY(log.Started());
    for (const QByteArray& text : texts)
        log.Push(text);
    QVERIFY(log.Drain());
    // The whole folder is compared, so an unexpected extra file fails the row just as a wrong line
    // does.
    QCOMPARE(FilesIn(folder.path()), expected);
}

void tst_uSafeObj::droppedLines_data()
{
    QTest::addColumn<bool>("unwritable");
    QTest::newRow("folder without permission to write") << true;
    QTest::newRow("folder named like the day's file") << false;
}

void tst_uSafeObj::droppedLines()
{
    QFETCH(bool, unwritable);
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString folder = root.filePath(QStringLiteral("logs"));
    const QString namesake = folder + QStringLiteral("/2024-03-05.txt");
    // Either the folder alone is made, to be write-protected below, or a folder bearing the day
    // file's name is made inside it, which can't be opened as a file.
    QVERIFY(QDir().mkpath(unwritable ? folder : namesake));
    if (unwritable)
        QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                  QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther));

    Setup setup;
    // Without this, a run as root would write into the protected folder regardless of its
    // permissions.
    setup.withoutFileAccessOverride = true;
    RunningLogThread log(folder, setup);
    QVERIFY(log.Started());
    log.Push("one");
    log.Push("two");
    log.Push("three");
    QVERIFY(log.Drain());
    // Three failed lines in a row must not end the thread.
    QVERIFY(!log.Handle().Finished());
    const Files left = unwritable ? Files() : Files{{QStringLiteral("2024-03-05.txt/"), {}}};
    QCOMPARE(FilesIn(folder), left);
    if (!unwritable)
        QVERIFY(QDir(namesake).isEmpty());

    // Each line tries afresh, so the writer picks up again once the way is clear.
    if (unwritable)
        QVERIFY(QFile::setPermissions(folder, QFile::permissions(folder) | QFile::WriteOwner));
    else
        QVERIFY(QDir().rmdir(namesake));
    // The expected file holds this line alone, so the three earlier texts were dropped for good
    // and not kept for a later attempt.
    log.Push("four");
    QVERIFY(log.Drain());
    QCOMPARE(FilesIn(folder), Files({{QStringLiteral("2024-03-05.txt"), "2024-03-05 10:00:00\tfour\r\n"}}));
}

namespace {

// Ten takes from an empty queue a second cost microseconds; a loop that lost its pause, or
// anything else that keeps the thread busy, uses a good part of a core.
constexpr auto kAlmostNoProcessorTime = 50ms;

} // namespace

void tst_uSafeObj::idleThreadUsesAlmostNoProcessorTime()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    RunningLogThread log(folder.path());
    QVERIFY(log.Started());
    // Lets the thread get through its start-up first, so that cost stays out of the measurement.
    QVERIFY(log.Drain());
    // The measurement itself is a second of wall time.
    const auto used = log.CpuTimeOver(1s);
    qInfo("idle log thread: %lld us of processor time in one second",
          static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(used).count()));
    // Even an idle thread wakes up now and then and uses a little time. A reading of zero would
    // make the upper limit below meaningless.
    QVERIFY2(used > 0ns, "the thread's processor clock cannot be read");
    // The limit of 50 ms within one second is five percent of a core.
    QVERIFY(used < kAlmostNoProcessorTime);
    // Still polling: a text queued now is taken.
    QVERIFY(log.Drain());
    QVERIFY(!log.Handle().Finished());
}

void tst_uSafeObj::waitingTextsAreWrittenWithoutPausesThenItPauses()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    Setup setup;
    setup.clockHeld = true;
    RunningLogThread log(folder.path(), setup);
    QVERIFY(log.Started());
    // The first text is taken and its line waits for the clock; the other two queue behind it,
    // so the thread finds them waiting when it comes back for its next take.
    log.Push("first");
    // Makes sure that the first text has left the queue and its line is under way before the other
    // two are pushed.
    QVERIFY(log.Clock().WaitForHeldRead());
    log.Push("second");
    log.Push("third");
    log.Clock().Release();
    // Three lines at two readings each make six.
    QTRY_COMPARE(log.Clock().Returned().size(), std::size_t(6));
    QCOMPARE(FilesIn(folder.path()), Files({{QStringLiteral("2024-03-05.txt"),
                                             "2024-03-05 10:00:00\tfirst\r\n"
                                             "2024-03-05 10:00:00\tsecond\r\n"
                                             "2024-03-05 10:00:00\tthird\r\n"}}));

    // Each line reads the clock twice; from the first line's time stamp to the third's, two
    // lines are written and two texts taken. A pause of 100 ms after a line would show.
    const auto returned = log.Clock().Returned();
    // Index 1 is the time stamp of the first line and index 5 that of the third. Index 0 is the
    // first line's file name.
    const auto span = std::chrono::duration_cast<std::chrono::milliseconds>(returned[5] - returned[1]);
    qInfo("three waiting texts: %lld ms from the first line's time stamp to the third's",
          static_cast<long long>(span.count()));
    QVERIFY(span < 100ms);

    // Then the queue is empty and the thread pauses between its takes.
    QVERIFY(log.CpuTimeOver(1s) < kAlmostNoProcessorTime);
    QVERIFY(!log.Handle().Finished());
}

void tst_uSafeObj::endsAtNextTest_data()
{
    QTest::addColumn<bool>("stopRequest");
    QTest::newRow("stop request") << true;
    QTest::newRow("application terminating") << false;
}

void tst_uSafeObj::endsAtNextTest()
{
    QFETCH(bool, stopRequest);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    RunningLogThread log(folder.path());
    QVERIFY(log.Started());
    // Brings the thread into its idle loop, so the test covers a stop from there and not one
    // during start-up.
    QVERIFY(log.Drain());
    QVERIFY(!log.Handle().Finished());
    if (stopRequest)
        log.Handle().Terminate();
    else
        log.Application().SetTerminated();
    // Two seconds is far more than one pause of 100 ms, which leaves room for a slow machine.
    QVERIFY(log.Handle().WaitFor(2s));
}

void tst_uSafeObj::textsLeftOverAreDiscarded_data()
{
    QTest::addColumn<bool>("stopRequest");
    QTest::newRow("stop request while a line is written") << true;
    QTest::newRow("application terminating while a line is written") << false;
}

void tst_uSafeObj::textsLeftOverAreDiscarded()
{
    QFETCH(bool, stopRequest);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    Setup setup;
    setup.clockHeld = true;
    RunningLogThread log(folder.path(), setup);
    QVERIFY(log.Started());
    log.Push("being written");
    QVERIFY(log.Clock().WaitForHeldRead());
    log.Push("left over");
    log.Push("also left over");
    if (stopRequest)
        log.Handle().Terminate();
    else
        log.Application().SetTerminated();
    // The release has to follow the stop request. In the other order the thread could finish its
    // line and take the next text before the request arrived.
    log.Clock().Release();
    // The line under way is finished; the thread ends at its next test, and the queue goes
    // with it, unwritten.
    QVERIFY(log.Handle().WaitFor(2s));
    QCOMPARE(FilesIn(folder.path()),
             Files({{QStringLiteral("2024-03-05.txt"), "2024-03-05 10:00:00\tbeing written\r\n"}}));
    // Two readings belong to the one line that was finished. Had both leftover texts been written,
    // there would be six.
    QCOMPARE(log.Clock().Reads(), std::size_t(2));
}

void tst_uSafeObj::terminatingAtFirstTestTouchesNothing()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    Setup setup;
    setup.applicationTerminated = true;
    RunningLogThread log(folder.path(), setup);
    QVERIFY(log.Started());
    QVERIFY(log.Handle().WaitFor(2s));
    // Neither the clock nor the folder is touched when the first test already says stop.
    QCOMPARE(log.Clock().Reads(), std::size_t(0));
    QCOMPARE(FilesIn(folder.path()), Files());
}

// Nothing here opens a window, so a QCoreApplication is enough and no display is needed.
QTEST_GUILESS_MAIN(tst_uSafeObj)
#include "tst_uSafeObj.moc"
