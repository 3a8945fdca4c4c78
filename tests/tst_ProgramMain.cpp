#include "Bramlow.h"
#include "Forms.h"
#include "Unit1.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QtTest>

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
    QPointer<TForm1> window;

    Application().AddStartupHook([&] {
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
            if (Form1)
                Form1->close();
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
}

QTEST_APPLESS_MAIN(tst_ProgramMain)
#include "tst_ProgramMain.moc"
