#include "Bramlow.h"
#include "Forms.h"
#include "Unit1.h"
#include "uSafeObj.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QtTest>

#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {

// The log thread as seen from the start-up hooks, which run when the application object is
// initialized, and from Qt's post routines, which run when it is finalized.
TThreadHandle logThreadEnd;
bool logThreadRanAtInitialization = false;
bool logThreadEndedAtFinalization = false;
std::chrono::steady_clock::time_point lastTake;
std::chrono::steady_clock::duration lastTakeToWindowGone{};

void AtFinalization() { logThreadEndedAtFinalization = logThreadEnd.Finished(); }

// Returns once the log thread has taken an empty text: it has just begun a pause of 100 ms,
// so it cannot end by itself before that pause is over.
bool WaitForTheLogThreadsPause()
{
    TSafeStrings& queue = LogThread->LogQueue();
    queue.Push(std::string());
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (queue.Count() != 0) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    lastTake = std::chrono::steady_clock::now();
    return true;
}

} // namespace

// Runs the program's start-up, loop and shutdown in this process, closing the window the
// way the operator would once it is up.
class tst_ProgramMain : public QObject {
    Q_OBJECT

private slots:
    void runsUntilTheWindowIsClosed();
};

void tst_ProgramMain::runsUntilTheWindowIsClosed()
{
    bool shown = false;
    bool focusOnConnect = false;
    bool terminatedWhileRunning = true;
    bool logThreadPaused = false;
    QPointer<TForm1> window;

    Application().AddStartupHook([&] {
        logThreadRanAtInitialization = LogThread != nullptr && !LogThread->Handle().Finished();
        if (LogThread)
            logThreadEnd = LogThread->Handle();
        qAddPostRoutine(AtFinalization);

        auto* poll = new QTimer(qApp);
        poll->setInterval(10);
        int ticks = 0;
        connect(poll, &QTimer::timeout, [&, poll, ticks]() mutable {
            const bool up = Form1 && Form1->isVisible() && QApplication::focusWidget();
            if (!up && ++ticks < 1000)
                return;
            poll->stop();
            shown = up;
            window = Form1;
            focusOnConnect = Form1 && QApplication::focusWidget() == Form1->btnConnectDB;
            terminatedWhileRunning = Application().Terminated();
            // The shutdown that follows is over well within the pause, so the thread can
            // only have ended by the time the application is finalized if it was stopped.
            logThreadPaused = LogThread && !logThreadEnd.Finished() && WaitForTheLogThreadsPause();
            if (Form1) {
                connect(Form1, &QObject::destroyed,
                        [] { lastTakeToWindowGone = std::chrono::steady_clock::now() - lastTake; });
                Form1->close();
            }
        });
        poll->start();
    });

    char name[] = "Bramlow";
    char* argv[] = {name, nullptr};
    QCOMPARE(ProgramMain(1, argv), 0);

    QVERIFY(shown);
    QVERIFY(focusOnConnect);
    QVERIFY(!terminatedWhileRunning);
    QVERIFY(Application().Terminated());
    QVERIFY(window.isNull());
    QCOMPARE(Form1, nullptr);
    QCOMPARE(QCoreApplication::instance(), nullptr);

    // Started before the application object is initialized, stopped and waited for before
    // it is finalized.
    QVERIFY(logThreadRanAtInitialization);
    QVERIFY(logThreadPaused);
    qInfo("from the log thread's last take to the window's end: %lld ms of its 100 ms pause",
          static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(lastTakeToWindowGone).count()));
    QVERIFY(logThreadEndedAtFinalization);
}

QTEST_APPLESS_MAIN(tst_ProgramMain)
#include "tst_ProgramMain.moc"
