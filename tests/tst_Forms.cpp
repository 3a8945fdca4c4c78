/*
 * Clicks a button whose handler throws, and checks the message box that comes of it. TTestForm
 * passes the click on to a std::function that the test sets, and a hook installed in init collects
 * the boxes in a list, so nobody has to answer them. init and cleanup give every data row its own
 * form and an empty list. The title rule is checked on plain strings, and
 * realBoxIsModalCentredWithOneOk takes the hook away to look at a real QMessageBox.
 */
#include "AnsiString.h"
#include "Dialogs.h"
#include "Forms.h"
#include "SysUtils.h"

#include <QAbstractButton>
#include <QScreen>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>
#include <new>
#include <stdexcept>

namespace {

// A window with one button whose click runs whatever the test gives it.
class TTestForm : public TForm {
public:
    TTestForm()
    {
        resize(200, 100);
        button = new QPushButton(QStringLiteral("go"), this);
        FixClientSize();
        BindClick(button, this, &TTestForm::buttonClick);
    }
    void buttonClick(QObject* sender)
    {
        // Noted before onClick runs, so a handler that throws still leaves proof that the click
        // arrived.
        senderSeen = sender;
        onClick();
    }
    QPushButton* button;
    QObject* senderSeen = nullptr;
    // Does nothing until a test sets it; calling an empty std::function would throw
    // std::bad_function_call.
    std::function<void()> onClick = [] {};
};

class TBrokenForm : public TForm {
public:
    TBrokenForm() { throw EConvertError("'$4G' is not a valid integer value"); }
};

} // namespace

// Lets QTest carry the throwing functions as a data column and QFETCH them.
Q_DECLARE_METATYPE(std::function<void()>)

class tst_Forms : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void titleRule_data();
    void titleRule();
    void titleOfThisProgram();
    void fullStopRule_data();
    void fullStopRule();
    void eAbortIsDropped();
    void otherExceptionsGoThroughTheSameBox_data();
    void otherExceptionsGoThroughTheSameBox();
    void windowGoesOnAfterAHandlerFails();
    void realBoxIsModalCentredWithOneOk_data();
    void realBoxIsModalCentredWithOneOk();
    void formThatCannotBeBuiltLeavesNothing();
    void startupErrorNamesClassModuleAndMessage();

private:
    std::unique_ptr<TTestForm> form;
    QList<TMessageBoxSeen> boxes;
};

void tst_Forms::initTestCase()
{
    int argc = 0;
    Application().Initialize(argc, nullptr);
}

void tst_Forms::init()
{
    boxes.clear();
    SetMessageBoxHook([this](const TMessageBoxSeen& box) { boxes.append(box); });
    form = std::make_unique<TTestForm>();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
}

void tst_Forms::cleanup()
{
    // The form goes while the hook still stands, so a box raised during its destruction would be
    // recorded, not opened.
    form.reset();
    SetMessageBoxHook(nullptr);
}

void tst_Forms::titleRule_data()
{
    QTest::addColumn<QString>("programFile");
    QTest::addColumn<QString>("title");
    // The name ends at its first full stop, not at the extension: "ABC.Tool.exe" leaves "ABC",
    // whose first character stays and whose rest is lowered, giving "Abc".
    QTest::newRow("cut at the first full stop") << "ABC.Tool.exe" << "Abc";
    QTest::newRow("folder dropped") << "/usr/local/bin/BRAMLOW" << "Bramlow";
    QTest::newRow("Windows folder dropped") << "C:\\Tools\\Bramlow.exe" << "Bramlow";
    QTest::newRow("full stop in a folder ignored") << "/opt/tool.d/Repair" << "Repair";
    QTest::newRow("first character kept as it is") << "bramlow" << "bramlow";
    QTest::newRow("mixed case after the first") << "mIxEd.exe" << "mixed";
    QTest::newRow("non-ASCII letters lowered too") << "ÉCOLE.EXE" << "École";
    QTest::newRow("digits untouched") << "X2Y.bin" << "X2y";
    QTest::newRow("starts with a full stop") << ".hidden" << "";
}

void tst_Forms::titleRule()
{
    QFETCH(QString, programFile);
    QFETCH(QString, title);
    QCOMPARE(ApplicationTitleOf(programFile), title);
}

void tst_Forms::titleOfThisProgram()
{
    // The file name tst_Forms put through the same rule; the start-up error below names the module
    // with its capital kept.
    QCOMPARE(Application().Title(), QStringLiteral("tst_forms"));
    ShowMessage(QStringLiteral("x"));
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].Caption, QStringLiteral("tst_forms"));
}

void tst_Forms::fullStopRule_data()
{
    QTest::addColumn<QByteArray>("message"); // GBK bytes
    QTest::addColumn<QString>("shown");
    // The rows turn on the code of the last byte: above the full stop, 2E, one is added, so '/'
    // (2F) gets it while '-' (2D) and a line feed (0A) do not. The CJK row ends in the byte FA and
    // so gets one too.
    QTest::newRow("letter: stop added") << QByteArray("Disk full") << "Disk full.";
    QTest::newRow("digit: stop added") << QByteArray("Error 7") << "Error 7.";
    QTest::newRow("CJK: stop added") << QByteArray("\xB4\xC5\xC5\xCC\xC2\xFA") << "磁盘满.";
    QTest::newRow("slash, just after the stop: added") << QByteArray("a/") << "a/.";
    QTest::newRow("exclamation mark: unchanged") << QByteArray("Stop!") << "Stop!";
    QTest::newRow("full stop: unchanged") << QByteArray("Done.") << "Done.";
    QTest::newRow("blank: unchanged") << QByteArray("Done ") << "Done ";
    QTest::newRow("closing bracket: unchanged") << QByteArray("(x)") << "(x)";
    QTest::newRow("minus: unchanged") << QByteArray("a-") << "a-";
    QTest::newRow("line feed: unchanged") << QByteArray("a\n") << "a\n";
    QTest::newRow("empty: nothing added") << QByteArray() << "";
}

void tst_Forms::fullStopRule()
{
    QFETCH(QByteArray, message);
    QFETCH(QString, shown);
    // The bytes go in as GBK and the box text comes out as Unicode. Capturing by reference is
    // enough, as mouseClick returns only after the handler has run.
    form->onClick = [&] { throw Exception(message.toStdString()); };
    QTest::mouseClick(form->button, Qt::LeftButton);
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].Kind, TMessageBoxKind::Error);
    QCOMPARE(boxes[0].Caption, Application().Title());
    QCOMPARE(boxes[0].Icon, QMessageBox::Critical);
    QCOMPARE(boxes[0].Buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(boxes[0].Text, shown);
}

void tst_Forms::eAbortIsDropped()
{
    form->onClick = [] { throw EAbort("never shown"); };
    QTest::mouseClick(form->button, Qt::LeftButton);
    // Shows that the handler did run; without this, a click that missed the button would pass the
    // test as well.
    QCOMPARE(form->senderSeen, form->button);
    QCOMPARE(boxes.size(), 0);
}

void tst_Forms::otherExceptionsGoThroughTheSameBox_data()
{
    QTest::addColumn<std::function<void()>>("raise");
    QTest::addColumn<QString>("shown");
    // The text is the standard library's own what(), so this row depends on the library used; the
    // added full stop follows the same rule as above.
    QTest::newRow("out of memory") << std::function<void()>([] { throw std::bad_alloc(); }) << "std::bad_alloc.";
    QTest::newRow("standard library error")
        << std::function<void()>([] { throw std::runtime_error("no such file"); }) << "no such file.";
    QTest::newRow("conversion error") << std::function<void()>([] { throw EConvertError("'$ 4' is not a valid integer value"); })
                                      << "'$ 4' is not a valid integer value.";
    QTest::newRow("not an exception class at all") << std::function<void()>([] { throw 42; })
                                                   << "An exception of unknown type was raised.";
}

void tst_Forms::otherExceptionsGoThroughTheSameBox()
{
    QFETCH(std::function<void()>, raise);
    QFETCH(QString, shown);
    form->onClick = raise;
    QTest::mouseClick(form->button, Qt::LeftButton);
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].Kind, TMessageBoxKind::Error);
    QCOMPARE(boxes[0].Text, shown);
}

void tst_Forms::windowGoesOnAfterAHandlerFails()
{
    int clicks = 0;
    form->onClick = [&] {
        ++clicks;
        form->setWindowTitle(QStringLiteral("changed"));
        throw Exception("bad");
    };
    QTest::mouseClick(form->button, Qt::LeftButton);
    QCOMPARE(boxes.size(), 1);
    // What the handler did before it failed stays done.
    QCOMPARE(form->windowTitle(), QStringLiteral("changed"));

    form->onClick = [&] { ++clicks; };
    QTest::mouseClick(form->button, Qt::LeftButton);
    // One click failed and one did not: the button still works after the failure, and the list
    // still holds just the first box.
    QCOMPARE(clicks, 2);
    QCOMPARE(boxes.size(), 1);

    // The event loop still runs.
    bool fired = false;
    QTimer::singleShot(0, [&] { fired = true; });
    QTRY_VERIFY(fired);
    QVERIFY(form->isVisible());
}

void tst_Forms::realBoxIsModalCentredWithOneOk_data()
{
    QTest::addColumn<bool>("error");
    QTest::newRow("simple message box") << false;
    QTest::newRow("error box") << true;
}

void tst_Forms::realBoxIsModalCentredWithOneOk()
{
    QFETCH(bool, error);
    SetMessageBoxHook(nullptr);

    // Answers the box from inside its own modal loop once it is on the screen.
    QString caption, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    bool modal = false;
    QPoint centre;
    QTimer answer;
    answer.setInterval(10);
    // The captures by reference hold because answer is declared after the variables it writes to,
    // and so is destroyed before them.
    connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        // Stopped first, and everything read before the click, because the click closes the box
        // and lets ShowErrorBox or ShowMessage return.
        answer.stop();
        caption = box->windowTitle();
        text = box->text();
        icon = box->icon();
        buttons = box->buttons().size();
        modal = box->isModal();
        centre = box->frameGeometry().center();
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
    });
    answer.start();
    if (error)
        ShowErrorBox(QStringLiteral("失败"));
    else
        ShowMessage(QStringLiteral("请输入原始字符串!"));

    QCOMPARE(caption, Application().Title());
    QCOMPARE(text, error ? QStringLiteral("失败") : QStringLiteral("请输入原始字符串!"));
    QCOMPARE(icon, error ? QMessageBox::Critical : QMessageBox::NoIcon);
    QCOMPARE(buttons, 1);
    QVERIFY(modal);
    const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
    // Both centres are whole pixels, so rounding may put them a pixel apart in x and in y, 2 in
    // all.
    QVERIFY2((centre - screenCentre).manhattanLength() <= 2,
             qPrintable(QStringLiteral("box centre %1,%2").arg(centre.x()).arg(centre.y())));
}

void tst_Forms::formThatCannotBeBuiltLeavesNothing()
{
    TBrokenForm* broken = nullptr;
    QVERIFY_THROWS_EXCEPTION(EConvertError, Application().CreateForm(broken));
    QCOMPARE(broken, nullptr);
    // The fixture's form was made directly, not with CreateForm, so it does not count as the main
    // form here.
    QCOMPARE(Application().MainForm(), nullptr);
}

void tst_Forms::startupErrorNamesClassModuleAndMessage()
{
    // Thrown and caught for real, so that std::current_exception() has an exception whose class
    // can be named.
    try {
        throw EConvertError("'$4G' is not a valid integer value");
    } catch (...) {
        Application().ShowStartupError(std::current_exception());
    }
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].Kind, TMessageBoxKind::ApplicationError);
    // This box has a caption of its own, not the program's title as the others do.
    QCOMPARE(boxes[0].Caption, QStringLiteral("Application Error"));
    QCOMPARE(boxes[0].Icon, QMessageBox::Critical);
    QCOMPARE(boxes[0].Text,
             QStringLiteral("Exception EConvertError in module tst_Forms.\n'$4G' is not a valid integer value."));
}

QTEST_MAIN(tst_Forms)
#include "tst_Forms.moc"
