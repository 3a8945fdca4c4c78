/*
 * Checks SetBusyCursor by what it leaves on Qt's stack of override cursors. Each row plays a list
 * of calls, and PopOverrideCursors then counts the stack by emptying it, which has to come after
 * the shape is read. cleanup empties it again after every test, so a failed row leaves no cursor
 * to the next.
 */
#include "Pubs.h"

#include <QApplication>
#include <QCursor>
#include <QtTest>

class tst_Pubs : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void busyCursor_data();
    void busyCursor();
    void defaultComesBackOverACursorSetElsewhere();
};

namespace {

// How many cursors Qt's override stack holds, emptying it.
int PopOverrideCursors()
{
    int depth = 0;
    // overrideCursor() returns null once the stack is empty, which ends the loop.
    for (; QApplication::overrideCursor(); ++depth)
        QApplication::restoreOverrideCursor();
    return depth;
}

} // namespace

void tst_Pubs::cleanup() { PopOverrideCursors(); }

void tst_Pubs::busyCursor_data()
{
    QTest::addColumn<QList<bool>>("calls");
    QTest::addColumn<bool>("busy");
    QTest::newRow("true shows the wait cursor") << QList<bool>{true} << true;
    // Calls are not counted in pairs: the second true adds nothing, so one false is enough.
    QTest::newRow("true twice, then false once: default") << QList<bool>{true, true, false} << false;
    QTest::newRow("false while default changes nothing") << QList<bool>{false} << false;
    QTest::newRow("false twice after true") << QList<bool>{true, false, false} << false;
    QTest::newRow("busy again after a pass") << QList<bool>{true, false, true} << true;
    QTest::newRow("true three times") << QList<bool>{true, true, true} << true;
}

void tst_Pubs::busyCursor()
{
    QFETCH(QList<bool>, calls);
    QFETCH(bool, busy);
    for (bool call : calls)
        SetBusyCursor(call);
    if (busy)
        QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    // Setting the cursor it already shows stacks nothing, so one restore ends a busy state.
    QCOMPARE(PopOverrideCursors(), busy ? 1 : 0);
}

void tst_Pubs::defaultComesBackOverACursorSetElsewhere()
{
    QApplication::setOverrideCursor(Qt::CrossCursor);
    SetBusyCursor(true);
    QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    SetBusyCursor(false);
    // A single false takes off the cross below the wait cursor as well; one restore would leave
    // the cross showing.
    QCOMPARE(QApplication::overrideCursor(), nullptr);
}

QTEST_MAIN(tst_Pubs)
#include "tst_Pubs.moc"
