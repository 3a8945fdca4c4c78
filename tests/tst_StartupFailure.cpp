#include "Bramlow.h"
#include "Dialogs.h"
#include "Forms.h"
#include "Unit1.h"
#include "uSafeObj.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Without the message loop the application never terminates, so only the log writer's
// finalization ends the log thread; seen when Qt's application object goes.
TThreadHandle logThreadEnd;
bool logThreadEndedAtFinalization = false;

void AtFinalization() { logThreadEndedAtFinalization = logThreadEnd.Finished(); }

} // namespace

// The window cannot be built when Qt's ODBC driver cannot be loaded: the program shows the
// "Application Error" box and ends with exit code 1. Its own process, since a driver once
// loaded stays loaded.
class tst_StartupFailure : public QObject {
    Q_OBJECT

private slots:
    void missingOdbcDriverEndsWithExitCodeOne();
};

void tst_StartupFailure::missingOdbcDriverEndsWithExitCodeOne()
{
    QTemporaryDir noPlugins;
    QVERIFY(noPlugins.isValid());
    // Once the platform plugin is in, take every plugin folder away.
    Application().AddStartupHook([&] {
        QCoreApplication::setLibraryPaths({noPlugins.path()});
        if (LogThread)
            logThreadEnd = LogThread->Handle();
        qAddPostRoutine(AtFinalization);
    });

    QList<TMessageBoxSeen> boxes;
    SetMessageBoxHook([&](const TMessageBoxSeen& box) { boxes << box; });

    char name[] = "Bramlow";
    char* argv[] = {name, nullptr};
    QCOMPARE(ProgramMain(1, argv), 1);
    SetMessageBoxHook({});
    QVERIFY(!Application().Terminated());
    QVERIFY(logThreadEndedAtFinalization);

    QCOMPARE(Form1, nullptr);
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].Kind, TMessageBoxKind::ApplicationError);
    QCOMPARE(boxes[0].Caption, QStringLiteral("Application Error"));
    QVERIFY2(boxes[0].Text.startsWith(QStringLiteral("Exception Exception in module tst_StartupFailure.")), qPrintable(boxes[0].Text));
    QVERIFY2(boxes[0].Text.contains(QStringLiteral("QODBC")), qPrintable(boxes[0].Text));
}

QTEST_APPLESS_MAIN(tst_StartupFailure)
#include "tst_StartupFailure.moc"
