/*
 * Puts a live TForm1 through Qt Test: its window, the placing and fonts of its controls, keyboard
 * focus, and the panel that enciphers and deciphers text. Qt Test calls init and cleanup around
 * each test and each data row, so a row starts with a new, active form and an empty list of
 * message boxes. Message boxes reach the tests through a hook that appends them to a shared list,
 * which the panel tests read after clicking a button. The functions ending in _data supply rows to
 * the test of the same name, which fetches them column by column.
 */
#include "AnsiString.h"
#include "Dialogs.h"
#include "Forms.h"
#include "Unit1.h"

#include <QMenuBar>
#include <QScreen>
#include <QtTest>

#include <memory>
#include <set>

class tst_Unit1 : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void window();
    void icon();
    void layout_data();
    void layout();
    void everyControlTakesTheSongFont();
    void noButtonIsDefaultOrCancel();
    void editBoxesStartEmptyWithTheirInputMethod();
    void focusStartsOnConnectAndTabStaysWhileRepairDisabled();
    void tabMovesBetweenTheButtonsOnceRepairEnabled();
    void panelTabOrderWhenShown();
    void testPanel_data();
    void testPanel();
    void panelGoesOnAfterAnError();

private:
    std::unique_ptr<TForm1> form;
    // Filled by the hook in the order the boxes come up. init empties it, so a count covers one
    // test row, not the whole run.
    QList<TMessageBoxSeen> boxes;
};

void tst_Unit1::initTestCase()
{
    // QTEST_MAIN has already built the QApplication from the real arguments, so an empty argument
    // list is passed here. This runs once, before init creates the first form.
    int argc = 0;
    Application().Initialize(argc, nullptr);
}

void tst_Unit1::init()
{
    boxes.clear();
    // The hook captures this object and is in place before the form is constructed. cleanup takes
    // it out again so that it doesn't outlive the test.
    SetMessageBoxHook([this](const TMessageBoxSeen& box) { boxes.append(box); });
    form = std::make_unique<TForm1>();
    form->show();
    // QApplication::focusWidget() is null while no window of the program is active, so the focus
    // tests depend on this wait.
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
}

void tst_Unit1::cleanup()
{
    // The form goes first, while the hook is still set, so a box raised during its destruction
    // would still be recorded.
    form.reset();
    SetMessageBoxHook(nullptr);
}

void tst_Unit1::window()
{
    QCOMPARE(form->windowTitle(), QStringLiteral("修复会员CardID值"));
    QCOMPARE(form->size(), QSize(487, 529));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    QCOMPARE(form->minimumSize(), QSize(487, 529));
    QCOMPARE(form->maximumSize(), QSize(487, 529));

    const Qt::WindowFlags flags = form->windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowContextHelpButtonHint));
    QVERIFY(form->findChildren<QMenuBar*>().isEmpty());

    // Whole-pixel centres may differ by one through rounding. An offset of (1, 0) passes; (1, 1)
    // has length 2 and fails. The frame, not the client area, is centred.
    const QPoint screenCentre = form->screen()->availableGeometry().center();
    QVERIFY2((form->frameGeometry().center() - screenCentre).manhattanLength() <= 1,
             qPrintable(QStringLiteral("window at %1,%2").arg(form->x()).arg(form->y())));

    QCOMPARE(QCoreApplication::applicationVersion(), QStringLiteral("1.0.0.1"));
    QCOMPARE(form->dxSkinController1->SkinName(), QStringLiteral("Office2007Blue"));
    QVERIFY(qApp->styleSheet().contains(QStringLiteral("qlineargradient")));
}

void tst_Unit1::icon()
{
    const QIcon icon = form->windowIcon();
    QVERIFY(!icon.isNull());
    // Equal cache keys mean that both icons share the same data, so the form shows the
    // application's icon rather than one of its own.
    QCOMPARE(icon.cacheKey(), QApplication::windowIcon().cacheKey());
    const QImage image(QStringLiteral(":/MAINICON"));
    QCOMPARE(image.size(), QSize(32, 32));
    // QRgb includes alpha, so one colour at two opacities counts twice towards the limit of 16.
    std::set<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            colours.insert(image.pixel(x, y));
    QVERIFY2(colours.size() <= 16, qPrintable(QString::number(colours.size())));
}

void tst_Unit1::layout_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parent");
    // Positions are relative to the parent. The cipher box at (128, 8) inside the panel at (8, 8)
    // therefore lies at (136, 16) in the form.
    QTest::addColumn<QRect>("place");
    QTest::addColumn<QString>("caption");
    // This is the control's own hidden state. The panel's children have false here although the
    // hidden panel keeps them off the screen.
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<bool>("enabled");

    QTest::newRow("test panel, hidden") << "PanelTest" << "TForm1" << QRect(8, 8, 417, 105) << "" << true << true;
    QTest::newRow("cipher label") << "Label1" << "PanelTest" << QRect(40, 12, 78, 13) << "加密字符串：" << false << true;
    QTest::newRow("plain label") << "Label2" << "PanelTest" << QRect(40, 44, 78, 13) << "原始字符串：" << false << true;
    QTest::newRow("cipher box") << "edtJiaMiStr" << "PanelTest" << QRect(128, 8, 177, 21) << "" << false << true;
    QTest::newRow("plain box") << "edtYuanShiStr" << "PanelTest" << QRect(128, 40, 177, 21) << "" << false << true;
    QTest::newRow("decrypt button") << "btnJieMi" << "PanelTest" << QRect(80, 72, 75, 25) << "解密" << false << true;
    QTest::newRow("encrypt button") << "btnJiaMi" << "PanelTest" << QRect(168, 72, 75, 25) << "加密" << false << true;
    QTest::newRow("connect button, enabled") << "btnConnectDB" << "TForm1" << QRect(148, 157, 164, 35) << "连接数据库"
                                             << false << true;
    QTest::newRow("repair button, disabled") << "btnXiuFu" << "TForm1" << QRect(148, 221, 164, 35)
                                             << "修复会员CardID值" << false << false;
}

void tst_Unit1::layout()
{
    QFETCH(QString, name);
    QFETCH(QString, parent);
    QFETCH(QRect, place);
    QFETCH(QString, caption);
    QFETCH(bool, hidden);
    QFETCH(bool, enabled);

    // The search goes by object name and descends into the panel, so the form can be the starting
    // point for every row.
    auto* control = form->findChild<QWidget*>(name);
    QVERIFY(control);
    QCOMPARE(control->parentWidget()->objectName(), parent);
    QCOMPARE(control->geometry(), place);
    // Reading the property by name lets one line serve labels, edit boxes and buttons alike. A
    // control without such a property yields an empty string.
    QCOMPARE(control->property("text").toString(), caption);
    QCOMPARE(control->isHidden(), hidden);
    QCOMPARE(control->isEnabled(), enabled);
    // Everything in the panel is out of sight with it.
    QCOMPARE(control->isVisible(), parent == QLatin1String("TForm1") && !hidden);
}

void tst_Unit1::everyControlTakesTheSongFont()
{
    for (QWidget* control : form->findChildren<QWidget*>()) {
        // font() holds the family that was asked for, QFontInfo the one the system matched to it.
        // The test therefore needs the matched font installed on the machine.
        const QFontInfo font(control->font());
        QCOMPARE(control->font().family(), QStringLiteral("宋体"));
        QCOMPARE(font.family(), QStringLiteral("AR PL UMing CN"));
        QCOMPARE(font.pixelSize(), 13);
        QVERIFY(!font.bold() && !font.italic());
    }
    // Chinese captions come out in glyphs, not boxes.
    QVERIFY(QFontMetrics(form->font()).inFontUcs4(U'连'));
}

void tst_Unit1::noButtonIsDefaultOrCancel()
{
    // An auto-default button in a dialog is pressed by Enter when it has the focus, and an
    // ampersand in a caption would create an Alt shortcut. Neither is wanted here.
    for (QPushButton* button : form->findChildren<QPushButton*>()) {
        QVERIFY(!button->isDefault());
        QVERIFY(!button->autoDefault());
        QVERIFY(!button->text().contains(QLatin1Char('&')));
    }
}

void tst_Unit1::editBoxesStartEmptyWithTheirInputMethod()
{
    for (TEdit* edit : {form->edtJiaMiStr, form->edtYuanShiStr}) {
        QVERIFY(edit->text().isEmpty());
        QCOMPARE(edit->property("ImeName").toString(), QStringLiteral("中文 (简体) - 美式键盘"));
    }
}

void tst_Unit1::focusStartsOnConnectAndTabStaysWhileRepairDisabled()
{
    // Focus can arrive a little after the window becomes active, hence the retrying comparison.
    // Tab skips disabled and hidden widgets, so with one candidate left it comes back to the same
    // button in both directions.
    QTRY_COMPARE(QApplication::focusWidget(), form->btnConnectDB);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form->btnConnectDB);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), form->btnConnectDB);
}

void tst_Unit1::tabMovesBetweenTheButtonsOnceRepairEnabled()
{
    QTRY_COMPARE(QApplication::focusWidget(), form->btnConnectDB);
    // Enabling the button directly keeps a database out of the test. The panel is still hidden, so
    // the two buttons form the whole tab cycle.
    form->btnXiuFu->setEnabled(true);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form->btnXiuFu);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form->btnConnectDB);
}

void tst_Unit1::panelTabOrderWhenShown()
{
    form->PanelTest->show();
    form->edtJiaMiStr->setFocus();
    // Starts with the control after the cipher box and ends with the cipher box itself, so five
    // Tab presses close the cycle. The repair button is absent because it is disabled.
    const QList<QWidget*> order{form->edtYuanShiStr, form->btnJieMi, form->btnJiaMi, form->btnConnectDB,
                                form->edtJiaMiStr};
    for (QWidget* next : order) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
}

void tst_Unit1::testPanel_data()
{
    // The built-in card key folds to the byte 0x50: each byte is XORed with it.
    QTest::addColumn<bool>("encrypt");
    // The before columns fill both edit boxes and the after columns are compared with both, so a
    // row also proves that the source box is left unchanged.
    QTest::addColumn<QString>("plainBefore");
    QTest::addColumn<QString>("cipherBefore");
    QTest::addColumn<QString>("plainAfter");
    QTest::addColumn<QString>("cipherAfter");
    QTest::addColumn<QString>("boxText"); // empty: no box

    const QString none;
    // The character 1 is 0x31, and 0x31 XOR 0x50 is 0x61, written as the digits 61. Five
    // characters give ten digits.
    QTest::newRow("five bytes give ten digits, a short card number without zeros")
        << true << "12345" << "" << "12345" << "6162636465" << none;
    // In GBK the two characters are the bytes CB CE CC E5, which become 9B 9E 9C B5.
    QTest::newRow("a CJK character gives four digits") << true << "宋体" << "" << "宋体" << "9B9E9CB5" << none;
    QTest::newRow("blanks are enciphered, not trimmed") << true << "  " << "x" << "  " << "7070" << none;
    QTest::newRow("a long text is not cut") << true << QString(20000, QLatin1Char('a')) << ""
                                            << QString(20000, QLatin1Char('a')) << QString("31").repeated(20000)
                                            << none;
    QTest::newRow("empty plain box asks for text") << true << "" << "kept" << "" << "kept"
                                                   << "请输入原始字符串!";
    QTest::newRow("a character GBK lacks is refused") << true << "a\U0001F600" << "kept" << "a\U0001F600" << "kept"
                                                      << "The text holds a character that GBK cannot represent.";

    QTest::newRow("decrypt a card number") << false << "" << "60606060606162636465" << "0000012345"
                                           << "60606060606162636465" << none;
    QTest::newRow("decrypt CJK") << false << "" << "9B9E9CB5" << "宋体" << "9B9E9CB5" << none;
    QTest::newRow("lower-case digits decrypt alike") << false << "" << "9b9e9cb5" << "宋体" << "9b9e9cb5" << none;
    // The pair 61 would decode, but the length is tested for the whole text: an odd count clears
    // the plain box and raises no message.
    QTest::newRow("odd length empties the box") << false << "old" << "616" << "" << "616" << none;
    QTest::newRow("odd number of blanks empties the box") << false << "old" << "   " << "" << "   " << none;
    QTest::newRow("pair 4G leaves the box and shows the error") << false << "old" << "4G41" << "old" << "4G41"
                                                                << "'$4G' is not a valid integer value.";
    // An even count passes the length test, so the two blanks reach the hexadecimal conversion and
    // fail there. The old plain text stays.
    QTest::newRow("even number of blanks leaves the box") << false << "old" << "  " << "old" << "  "
                                                          << "'$  ' is not a valid integer value.";
    // 61 gives the character 1, 50 XOR 0x50 gives zero, and the text ends there, so the 62 behind
    // it is lost.
    QTest::newRow("a zero byte cuts the text") << false << "" << "615062" << "1" << "615062" << none;
    QTest::newRow("a leading zero byte gives the empty text") << false << "old" << "5061" << "" << "5061" << none;
    // E0 XOR 0x50 is B0, the first half of a two-byte GBK character whose second half is missing.
    QTest::newRow("a lone lead byte shows the replacement character")
        << false << "" << "61E0" << QStringLiteral("1\uFFFD") << "61E0" << none;
    QTest::newRow("empty cipher box asks for text") << false << "kept" << "" << "kept" << ""
                                                    << "请输入加密字符串!";
}

void tst_Unit1::testPanel()
{
    QFETCH(bool, encrypt);
    QFETCH(QString, plainBefore);
    QFETCH(QString, cipherBefore);
    QFETCH(QString, plainAfter);
    QFETCH(QString, cipherAfter);
    QFETCH(QString, boxText);

    form->PanelTest->show();
    form->edtYuanShiStr->setText(plainBefore);
    form->edtJiaMiStr->setText(cipherBefore);
    // The click handler runs before mouseClick returns, so the boxes and texts can be checked
    // straight away.
    QTest::mouseClick(encrypt ? form->btnJiaMi : form->btnJieMi, Qt::LeftButton);

    QCOMPARE(form->edtYuanShiStr->text(), plainAfter);
    QCOMPARE(form->edtJiaMiStr->text(), cipherAfter);
    if (boxText.isEmpty()) {
        QCOMPARE(boxes.size(), 0);
        return;
    }
    QCOMPARE(boxes.size(), 1);
    // The prompts for missing text share this opening and come as plain messages without an icon.
    // The other texts in the rows are errors with the critical icon.
    const bool isPrompt = boxText.startsWith(QStringLiteral("请输入"));
    QCOMPARE(boxes[0].Kind, isPrompt ? TMessageBoxKind::Message : TMessageBoxKind::Error);
    QCOMPARE(boxes[0].Icon, isPrompt ? QMessageBox::NoIcon : QMessageBox::Critical);
    QCOMPARE(boxes[0].Caption, QStringLiteral("tst_unit1"));
    QCOMPARE(boxes[0].Text, boxText);
}

void tst_Unit1::panelGoesOnAfterAnError()
{
    form->PanelTest->show();
    // A single bad pair makes the first click fail. The later steps show that the form still
    // enciphers and deciphers afterwards.
    form->edtJiaMiStr->setText(QStringLiteral("4G"));
    QTest::mouseClick(form->btnJieMi, Qt::LeftButton);
    QCOMPARE(boxes.size(), 1);

    form->edtYuanShiStr->setText(QStringLiteral("abc"));
    QTest::mouseClick(form->btnJiaMi, Qt::LeftButton);
    // The bytes 61 62 63 XOR 0x50 give 31 32 33.
    QCOMPARE(form->edtJiaMiStr->text(), QStringLiteral("313233"));
    QTest::mouseClick(form->btnJieMi, Qt::LeftButton);
    QCOMPARE(form->edtYuanShiStr->text(), QStringLiteral("abc"));
    // The count covers the whole test, so still being 1 means that the two later clicks raised no
    // box.
    QCOMPARE(boxes.size(), 1);
    QVERIFY(form->isVisible());
}

// Widgets need a full QApplication, which this macro creates before it runs the tests.
QTEST_MAIN(tst_Unit1)
#include "tst_Unit1.moc"
