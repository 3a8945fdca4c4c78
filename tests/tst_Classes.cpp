/*
 * Tests the life cycle of TThread objects made through TThread::Create: when the body may start,
 * who deletes the object, how a stop request arrives, and what happens if construction or thread
 * creation fails. Small thread classes write what they observe into a shared Record, which
 * outlives them. The tests wait on the returned handle before reading it, because the thread
 * object may already be deleted by then.
 */
#include "ChildProcess.h"
#include "Classes.h"

#include <QtTest>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <thread>

using namespace std::chrono_literals;

namespace {

// What a thread saw and did, kept apart from the thread object, which may be gone.
struct Record {
    std::atomic<bool> sawCompleteObject{false};
    std::atomic<bool> executed{false};
    std::atomic<bool> destroyed{false};
    // Plain fields, unlike the flags above: the thread writes them and the test reads them only
    // after WaitFor has succeeded.
    std::thread::id executeThread;
    std::thread::id destructorThread;
};

class TSlowlyBuiltThread : public TThread {
    // The constructor is private, so friendship is what lets TThread::Create build the object. The
    // other thread classes here do the same.
    friend class TThread;
    explicit TSlowlyBuiltThread(std::shared_ptr<Record> record) : record_(std::move(record))
    {
        // Gives a thread that ran too early the time to be caught at it.
        std::this_thread::sleep_for(20ms);
        // Set last, after the sleep. A body started before the constructor had finished would
        // still find the initial false and record it.
        complete_ = true;
    }
    void Execute() override { record_->sawCompleteObject = complete_; }

    std::shared_ptr<Record> record_;
    bool complete_ = false;
};

class TSelfFreeingThread : public TThread {
    friend class TThread;
    TSelfFreeingThread(std::shared_ptr<Record> record, bool throws)
        : record_(std::move(record)), throws_(throws)
    {
        SetFreeOnTerminate(true);
    }
    // Notes the thread that runs the destructor, so the test can tell self-deletion from deletion
    // by the creator.
    ~TSelfFreeingThread() override
    {
        record_->destructorThread = std::this_thread::get_id();
        record_->destroyed = true;
    }
    void Execute() override
    {
        record_->executeThread = std::this_thread::get_id();
        record_->executed = true;
        // The record is filled in before the throw, so both rows can check the same facts.
        if (throws_)
            throw std::runtime_error("body failed");
    }

    std::shared_ptr<Record> record_;
    bool throws_;
};

// Runs until told to stop, so its end proves that the request arrived. It then frees itself.
class TLoopingThread : public TThread {
    friend class TThread;
    TLoopingThread() { SetFreeOnTerminate(true); }
    void Execute() override
    {
        while (!Terminated())
            std::this_thread::sleep_for(1ms);
    }
};

class TFailingConstructorThread : public TThread {
    friend class TThread;
    // The record is copied into the member before the throw, so unwinding has a reference to
    // release.
    explicit TFailingConstructorThread(std::shared_ptr<Record> record) : record_(std::move(record))
    {
        throw std::runtime_error("constructor failed");
    }
    void Execute() override { record_->executed = true; }

    std::shared_ptr<Record> record_;
};

} // namespace

class tst_Classes : public QObject {
    Q_OBJECT

private slots:
    // First: the child must not inherit the stacks of threads that have ended.
    void refusedThreadRaisesEThread();
    void bodyRunsOnlyOnCompleteObject();
    void freeOnTerminate_data();
    void freeOnTerminate();
    void stopRequest_data();
    void stopRequest();
    void failedConstructionNeverRunsBody();
};

void tst_Classes::refusedThreadRaisesEThread()
{
    // Runs in a child process because the address space limit would otherwise hamper the tests
    // that follow.
    const ChildOutcome outcome = RunInChildProcess([]() -> QByteArray {
        // With no address space to spare, the stack of a new thread cannot be mapped and creation
        // is refused with EAGAIN, whose system text ends the expected message.
        LimitAddressSpaceToCurrentUse();
        try {
            TThread::Create<TLoopingThread>();
            return "thread created";
        } catch (const EThread& e) {
            return QByteArray::fromStdString(e.Message());
        }
    });
    QCOMPARE(outcome.status, 0);
    QCOMPARE(outcome.report, QByteArray("Thread creation error: Resource temporarily unavailable"));
}

void tst_Classes::bodyRunsOnlyOnCompleteObject()
{
    auto record = std::make_shared<Record>();
    auto [thread, handle] = TThread::Create<TSlowlyBuiltThread>(record);
    QVERIFY(handle.WaitFor(5s));
    QVERIFY(record->sawCompleteObject);
    // This class does not set FreeOnTerminate, so the test owns the object and deletes it once the
    // body has ended.
    delete thread;
}

void tst_Classes::freeOnTerminate_data()
{
    QTest::addColumn<bool>("throws");
    QTest::newRow("body returns") << false;
    QTest::newRow("body throws") << true;
}

void tst_Classes::freeOnTerminate()
{
    QFETCH(bool, throws);
    auto record = std::make_shared<Record>();
    // Keeps just the handle, since the object deletes itself and a pointer to it could dangle at
    // once.
    const TThreadHandle handle = TThread::Create<TSelfFreeingThread>(record, throws).Handle;
    QVERIFY(handle.WaitFor(5s));
    QVERIFY(handle.Finished());
    QVERIFY(record->executed);
    QVERIFY(record->destroyed);
    // The object must be destroyed on its own thread, even when the body ended with an exception.
    QCOMPARE(record->destructorThread, record->executeThread);
    QVERIFY(record->destructorThread != std::this_thread::get_id());
}

void tst_Classes::stopRequest_data()
{
    QTest::addColumn<bool>("throughHandle");
    QTest::newRow("through the object") << false;
    QTest::newRow("through a handle") << true;
}

void tst_Classes::stopRequest()
{
    QFETCH(bool, throughHandle);
    auto [thread, handle] = TThread::Create<TLoopingThread>();
    QVERIFY(!handle.Finished());
    if (throughHandle)
        handle.Terminate();
    else
        thread->Terminate();
    // In the first row the object is still alive when Terminate is called on it, because its loop
    // cannot end before that request. After the request it may be gone, so only the handle is
    // used.
    QVERIFY(handle.WaitFor(5s));
}

void tst_Classes::failedConstructionNeverRunsBody()
{
    auto record = std::make_shared<Record>();
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, TThread::Create<TFailingConstructorThread>(record));
    QVERIFY(!record->executed);
    // A count of 1 means that the half-built object and anything else that held the record have
    // let go of it.
    QCOMPARE(record.use_count(), 1);
}

QTEST_APPLESS_MAIN(tst_Classes)
#include "tst_Classes.moc"
