/*
 * Operates the data link dialog the way a user would and checks the connection string that comes
 * back. Each test first hands its steps to Drive, which stores them in a hook, and then calls
 * PromptConnectionString; the steps run while that call has the dialog open, and the returned
 * string is compared afterwards. Widgets are found by object name, so those names are part of what
 * the tests rely on. The hook is shared by the whole program, and cleanup empties it after a test.
 */
#include "DataLinkDialog.h"
#include "TestDatabase.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QtTest>

namespace {

// Names the provider without a version. OK writes SQLOLEDB.1 and Cancel returns the text as given,
// so the two outcomes differ even when nothing was edited.
const QString kBuiltInDefault = "Provider=SQLOLEDB;Password=quillbarnfest;Persist Security Info=True;"
                                "User ID=sa;Initial Catalog=tervan;Data Source=.";

// Searches the whole widget tree of the dialog for both name and type; a widget with the right
// name but another type counts as missing. The warning puts the name in the log before the caller
// uses the null pointer.
template <typename T>
T* Find(QDialog& dialog, const char* name)
{
    T* widget = dialog.findChild<T*>(name);
    if (!widget)
        qWarning("no widget %s", name);
    return widget;
}

void Type(QDialog& dialog, const char* edit, const QString& text)
{
    auto* line = Find<QLineEdit>(dialog, edit);
    // Keys are inserted at the cursor, so the old text has to go first. Typing, unlike setText,
    // also emits textEdited, so code that reacts to user edits runs as it does in real use.
    line->clear();
    QTest::keyClicks(line, text);
}

// Picks the button by its standard role and not by its caption, so the tests do not depend on the
// language of the dialog.
void Press(QDialog& dialog, QDialogButtonBox::StandardButton button)
{
    QTest::mouseClick(Find<QDialogButtonBox>(dialog, "buttonBox")->button(button), Qt::LeftButton);
}

// The steps run inside the shown dialog; a dialog they leave open (a failed check returns
// early) is cancelled, so a test never hangs on it.
void Drive(std::function<void(TDataLinkDialog&)> steps)
{
    // The steps are copied into the hook because Drive returns before the dialog opens. What the
    // steps capture by reference has to live until PromptConnectionString returns, which holds for
    // locals of the test that makes both calls.
    SetDataLinkDialogHook([steps](TDataLinkDialog& dialog) {
        steps(dialog);
        // After OK or Cancel the dialog is already hidden, so reject does not overwrite the
        // result. It is still visible when a failed QCOMPARE returned from the steps, since that
        // leaves the lambda and not the test function.
        if (dialog.isVisible())
            dialog.reject();
    });
}

// Column 0 holds the keyword and column 1 its value. The comparison is exact, and -1 means that
// the table has no such row; looking rows up by keyword keeps the tests independent of their
// order.
int RowOf(QTableWidget* table, const QString& keyword)
{
    for (int row = 0; row < table->rowCount(); ++row)
        if (table->item(row, 0)->text() == keyword)
            return row;
    return -1;
}

} // namespace

// The pages are addressed by index throughout: 0 lists the providers, 1 holds the connection
// fields, 2 is the table of keywords. In the provider list row 0 is SQL Server and row 1 is ODBC.
class tst_DataLinkDialog : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void okAfterEditingServerAndDatabase();
    void cancelGivesInitialUnchanged();
    void emptyInitialOpensWithNothingFilledIn();
    void okKeepsSettingsInDefaultForm_data();
    void okKeepsSettingsInDefaultForm();
    void okUnchangedConnectsAsCancel_data();
    void okUnchangedConnectsAsCancel();
    void allPageEditsEveryKeyword();
    void odbcDataSource();
    void integratedSecurity();
    void passwordMasked();
    void modalToParent();
    void testConnectionSaysInsideTheDialog();
};

// Qt Test runs this slot after each test function and each data row, also after a failure. Without
// it the hook would keep steps whose captured locals are gone.
void tst_DataLinkDialog::cleanup() { SetDataLinkDialogHook({}); }

void tst_DataLinkDialog::okAfterEditingServerAndDatabase()
{
    Drive([](TDataLinkDialog& dialog) {
        // A string with a known provider skips the provider page and opens on the connection page,
        // with the fields filled from the string.
        QCOMPARE(Find<QTabWidget>(dialog, "tabs")->currentIndex(), 1);
        QCOMPARE(Find<QLineEdit>(dialog, "serverEdit")->text(), QString("."));
        QCOMPARE(Find<QLineEdit>(dialog, "userEdit")->text(), QString("sa"));
        QCOMPARE(Find<QLineEdit>(dialog, "passwordEdit")->text(), QString("quillbarnfest"));
        QCOMPARE(Find<QLineEdit>(dialog, "databaseEdit")->text(), QString("tervan"));
        QVERIFY(Find<QCheckBox>(dialog, "allowSavingPasswordCheck")->isChecked());
        Type(dialog, "serverEdit", "dbhost,1433");
        Type(dialog, "databaseEdit", "cards");
        Press(dialog, QDialogButtonBox::Ok);
    });
    // The dialog runs inside this call. Apart from the two edited values, the provider gains its
    // version suffix and the remaining settings come back as they were.
    QCOMPARE(PromptConnectionString(nullptr, kBuiltInDefault),
             QString("Provider=SQLOLEDB.1;Password=quillbarnfest;Persist Security Info=True;User ID=sa;"
                     "Initial Catalog=cards;Data Source=dbhost,1433"));
}

void tst_DataLinkDialog::cancelGivesInitialUnchanged()
{
    Drive([](TDataLinkDialog& dialog) {
        Type(dialog, "serverEdit", "elsewhere");
        // Moving to the table page carries the typed server over to it, so Cancel is tried after
        // the edit has spread beyond its own field and still has to return the initial text.
        Find<QTabWidget>(dialog, "tabs")->setCurrentIndex(2);
        Press(dialog, QDialogButtonBox::Cancel);
    });
    QCOMPARE(PromptConnectionString(nullptr, kBuiltInDefault), kBuiltInDefault);
}

void tst_DataLinkDialog::emptyInitialOpensWithNothingFilledIn()
{
    Drive([](TDataLinkDialog& dialog) {
        // With no provider to go by, the dialog starts on the provider page with the first entry
        // already selected, so Next works without a choice.
        QCOMPARE(Find<QTabWidget>(dialog, "tabs")->currentIndex(), 0);
        QCOMPARE(Find<QListWidget>(dialog, "providerList")->currentRow(), 0);
        QTest::mouseClick(Find<QPushButton>(dialog, "nextButton"), Qt::LeftButton);
        QCOMPARE(Find<QTabWidget>(dialog, "tabs")->currentIndex(), 1);
        // Passing the widget name as the message tells which of the four fields was not empty; the
        // line number alone would be the same for them all.
        for (const char* edit : {"serverEdit", "userEdit", "passwordEdit", "databaseEdit"})
            QVERIFY2(Find<QLineEdit>(dialog, edit)->text().isEmpty(), edit);
        QVERIFY(!Find<QCheckBox>(dialog, "allowSavingPasswordCheck")->isChecked());
        Press(dialog, QDialogButtonBox::Cancel);
    });
    QCOMPARE(PromptConnectionString(nullptr, QString()), QString());
}

void tst_DataLinkDialog::okKeepsSettingsInDefaultForm_data()
{
    QTest::addColumn<QString>("initial");
    QTest::addColumn<QString>("result");
    QTest::newRow("built-in default")
        << kBuiltInDefault
        << "Provider=SQLOLEDB.1;Password=quillbarnfest;Persist Security Info=True;User ID=sa;"
           "Initial Catalog=tervan;Data Source=.";
    // Synonyms come back under their full names in the fixed order: PWD as Password, uid as User
    // ID, Database as Initial Catalog. Persist Security Info was absent and is written as False.
    QTest::newRow("other order, synonyms, other case")
        << "data source=h;Database=d;PWD=p;uid=u;Provider=sqloledb"
        << "Provider=SQLOLEDB.1;Password=p;Persist Security Info=False;User ID=u;Initial Catalog=d;Data Source=h";
    // The fixed order covers the keywords the dialog has a place for. Application Name and
    // Workstation ID follow after Data Source, in the order in which they were given.
    QTest::newRow("unknown keywords kept after the known ones")
        << "Provider=SQLOLEDB.1;Application Name=Bramlow;Data Source=h;Workstation ID=pc;User ID=u"
        << "Provider=SQLOLEDB.1;Persist Security Info=False;User ID=u;Data Source=h;"
           "Application Name=Bramlow;Workstation ID=pc";
    // Quotes are redone from the bare value: ' u ' has blanks at its ends, which would be lost
    // without quotes, and comes back in double quotes.
    QTest::newRow("quoted values stay whole")
        << "Provider=SQLOLEDB.1;Password=\"a;b\";User ID=' u '"
        << "Provider=SQLOLEDB.1;Password=\"a;b\";Persist Security Info=False;User ID=\" u \"";
    QTest::newRow("ODBC provider with its string")
        << "Provider=MSDASQL.1;Extended Properties=\"DSN=cards;X=1\";User ID=u"
        << "Provider=MSDASQL.1;Persist Security Info=False;User ID=u;Extended Properties=\"DSN=cards;X=1\"";
    QTest::newRow("no provider: ADO's default, the ODBC provider")
        << "Data Source=cards" << "Provider=MSDASQL.1;Persist Security Info=False;Data Source=cards";
    // Settings meant for another provider are dropped together with it: Data Source does not
    // survive, and the result is what an empty dialog gives on OK, without even Persist Security
    // Info. A malformed string ends the same way.
    QTest::newRow("unknown provider: nothing filled in")
        << "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=cards.mdb" << "Provider=SQLOLEDB.1";
    QTest::newRow("malformed: nothing filled in") << "Provider=SQLOLEDB;Password" << "Provider=SQLOLEDB.1";
}

void tst_DataLinkDialog::okKeepsSettingsInDefaultForm()
{
    QFETCH(QString, initial);
    QFETCH(QString, result);
    Drive([](TDataLinkDialog& dialog) { Press(dialog, QDialogButtonBox::Ok); });
    QCOMPARE(PromptConnectionString(nullptr, initial), result);
}

// A string naming no provider is opened by the connection with its own Provider; the dialog
// opens it on that provider, so OK without a change connects where Cancel does.
void tst_DataLinkDialog::okUnchangedConnectsAsCancel_data()
{
    // connectionProvider plays the part of the connection's own provider, which counts because
    // these strings name none. providerRow is the entry the dialog should select for it.
    QTest::addColumn<QString>("initial");
    QTest::addColumn<QString>("connectionProvider");
    QTest::addColumn<int>("providerRow");
    QTest::newRow("SQL Server: server, login and database")
        << "Password=p;User ID=sa;Initial Catalog=tervan;Data Source=dbhost" << "SQLOLEDB.1" << 0;
    QTest::newRow("SQL Server: this machine") << "User ID=sa;Password=quillbarnfest;Data Source=." << "SQLOLEDB.1" << 0;
    QTest::newRow("SQL Server: synonyms, port")
        << "Server=dbhost,1533;UID=sa;PWD=p;Database=tervan" << "SQLOLEDB" << 0;
    QTest::newRow("SQL Server: named instance, application name")
        << "Data Source=dbhost\\SQLEXPRESS;User ID=sa;Application Name=Repair" << "SQLOLEDB.1" << 0;
    QTest::newRow("SQL Server: integrated security")
        << "Integrated Security=SSPI;Initial Catalog=tervan;Data Source=dbhost" << "SQLOLEDB.1" << 0;
    QTest::newRow("SQL Server: integrated security with a domain login")
        << "Integrated Security=SSPI;User ID=CORP\\operator;Password=p;Data Source=dbhost" << "SQLOLEDB.1" << 0;
    // The same kind of string without a Provider opens on the ODBC entry when the connection says
    // MSDASQL.1, so the choice comes from the connection and not from the keywords.
    QTest::newRow("ODBC provider") << "DSN=cards;UID=u;PWD=p" << "MSDASQL.1" << 1;
    QTest::newRow("no provider anywhere: ADO's default, ODBC") << "Data Source=cards;User ID=u" << "" << 1;
}

void tst_DataLinkDialog::okUnchangedConnectsAsCancel()
{
    QFETCH(QString, initial);
    QFETCH(QString, connectionProvider);
    QFETCH(int, providerRow);
    // Set from inside the dialog and read after it closed. -1 is no valid row, so the last
    // comparison also fails if the steps never ran.
    int rowShown = -1;
    Drive([&rowShown](TDataLinkDialog& dialog) {
        rowShown = Find<QListWidget>(dialog, "providerList")->currentRow();
        Press(dialog, QDialogButtonBox::Ok);
    });
    const QString ok = PromptConnectionString(nullptr, initial, connectionProvider);

    // Cancel returns the initial text unchanged, so translating that text stands for connecting
    // after Cancel. The two texts themselves cannot be compared, because OK adds a Provider and
    // reorders the keywords.
    const OdbcConnection byCancel = TranslateConnectionString(initial, connectionProvider);
    const OdbcConnection byOk = TranslateConnectionString(ok, connectionProvider);
    // Both errors are checked before the strings: two failed translations could return equal empty
    // strings and pass for a match.
    QCOMPARE(byCancel.error, QString());
    QCOMPARE(byOk.error, QString());
    QCOMPARE(byOk.connectString, byCancel.connectString);
    QCOMPARE(byOk.databaseName, byCancel.databaseName);
    QCOMPARE(byOk.connectOptions, byCancel.connectOptions);
    QCOMPARE(rowShown, providerRow);
}

void tst_DataLinkDialog::allPageEditsEveryKeyword()
{
    Drive([](TDataLinkDialog& dialog) {
        auto* tabs = Find<QTabWidget>(dialog, "tabs");
        Type(dialog, "userEdit", "operator");
        // Changing the page is what moves values between the fields and the table, in both
        // directions: operator has to show up in the table now, and the table edits have to reach
        // the fields when page 1 comes back.
        tabs->setCurrentIndex(2);
        auto* table = Find<QTableWidget>(dialog, "allTable");
        QStringList keywords;
        for (int row = 0; row < table->rowCount(); ++row)
            keywords << table->item(row, 0)->text();
        // The table lists the keywords of the provider even when the string lacks them, as with
        // Integrated Security here, then the extra ones such as Application Name. Provider is not
        // among them, since it has a page of its own.
        QCOMPARE(keywords, QStringList({"Integrated Security", "Password", "Persist Security Info",
                                        "User ID", "Initial Catalog", "Data Source", "Application Name"}));
        QCOMPARE(table->item(RowOf(table, "User ID"), 1)->text(), QString("operator"));
        table->item(RowOf(table, "Data Source"), 1)->setText("dbhost\\SQLEXPRESS");
        table->item(RowOf(table, "Application Name"), 1)->setText("Repair");
        // An empty value removes the keyword: the expected string goes from User ID straight to
        // Data Source, with no "Initial Catalog=" between them.
        table->item(RowOf(table, "Initial Catalog"), 1)->setText("");
        tabs->setCurrentIndex(1);
        QCOMPARE(Find<QLineEdit>(dialog, "serverEdit")->text(), QString("dbhost\\SQLEXPRESS"));
        QVERIFY(Find<QLineEdit>(dialog, "databaseEdit")->text().isEmpty());
        Press(dialog, QDialogButtonBox::Ok);
    });
    QCOMPARE(PromptConnectionString(nullptr, kBuiltInDefault + ";Application Name=Bramlow"),
             QString("Provider=SQLOLEDB.1;Password=quillbarnfest;Persist Security Info=True;"
                     "User ID=operator;Data Source=dbhost\\SQLEXPRESS;Application Name=Repair"));
}

void tst_DataLinkDialog::odbcDataSource()
{
    Drive([](TDataLinkDialog& dialog) {
        Find<QListWidget>(dialog, "providerList")->setCurrentRow(1);
        QTest::mouseClick(Find<QPushButton>(dialog, "nextButton"), Qt::LeftButton);
        // isVisible is true only if the parents are visible too, so this also shows that Next
        // really switched to the connection page.
        QVERIFY(Find<QLineEdit>(dialog, "odbcStringEdit")->isVisible());
        Type(dialog, "odbcStringEdit", "DRIVER={PostgreSQL Unicode};SERVER=dbhost");
        Type(dialog, "userEdit", "u");
        Type(dialog, "passwordEdit", "p;w");
        // A simulated click lands in the middle of the widget, which can lie beyond the box and
        // its label. The space key toggles the check box whatever its width.
        QTest::keyClick(Find<QCheckBox>(dialog, "allowSavingPasswordCheck"), Qt::Key_Space);
        Press(dialog, QDialogButtonBox::Ok);
    });
    // Both the password p;w and the ODBC string hold a semicolon and come back in quotes, while
    // the user name stays bare. Extended Properties goes last.
    QCOMPARE(PromptConnectionString(nullptr, QString()),
             QString("Provider=MSDASQL.1;Password=\"p;w\";Persist Security Info=True;User ID=u;"
                     "Extended Properties=\"DRIVER={PostgreSQL Unicode};SERVER=dbhost\""));
}

void tst_DataLinkDialog::integratedSecurity()
{
    Drive([](TDataLinkDialog& dialog) {
        // Found as a plain QWidget because keyClick asks for no more than that; the space key
        // selects the radio button.
        QTest::keyClick(Find<QWidget>(dialog, "integratedSecurityRadio"), Qt::Key_Space);
        QVERIFY(!Find<QLineEdit>(dialog, "passwordEdit")->isEnabled());
        Press(dialog, QDialogButtonBox::Ok);
    });
    // User ID and Password disappear from the string although the dialog opened with both filled
    // in. The remaining settings keep their values and order, and Persist Security Info stays
    // True.
    QCOMPARE(PromptConnectionString(nullptr, kBuiltInDefault),
             QString("Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=True;"
                     "Initial Catalog=tervan;Data Source=."));
}

void tst_DataLinkDialog::passwordMasked()
{
    Drive([](TDataLinkDialog& dialog) {
        QCOMPARE(Find<QLineEdit>(dialog, "passwordEdit")->echoMode(), QLineEdit::Password);
        Find<QTabWidget>(dialog, "tabs")->setCurrentIndex(2);
        auto* table = Find<QTableWidget>(dialog, "allTable");
        QTableWidgetItem* password = table->item(RowOf(table, "Password"), 1);
        // The cell shows one U+25CF dot per character, 13 for the 13 letters of the password,
        // while the edit role on the next line keeps the real text. Masking the stored value
        // itself would write dots into the connection string.
        QCOMPARE(password->data(Qt::DisplayRole).toString(), QString(13, QChar(0x25CF)));
        QCOMPARE(password->data(Qt::EditRole).toString(), QString("quillbarnfest"));
        // Opens the cell editor, which the view creates as a child of its viewport; that is why it
        // is searched for there, by type. The default editor would show plain text, so its echo
        // mode is checked separately from the cell.
        table->editItem(password);
        auto* editor = table->viewport()->findChild<QLineEdit*>();
        QVERIFY(editor);
        QCOMPARE(editor->echoMode(), QLineEdit::Password);
        QCOMPARE(editor->text(), QString("quillbarnfest"));
        Press(dialog, QDialogButtonBox::Cancel);
    });
    PromptConnectionString(nullptr, kBuiltInDefault);
}

void tst_DataLinkDialog::modalToParent()
{
    QWidget window;
    window.show();
    // The parent has to be on screen before the dialog opens over it; the wait ends the test early
    // if the window never appears.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    Drive([&window](TDataLinkDialog& dialog) {
        QCOMPARE(dialog.parentWidget(), &window);
        QVERIFY(dialog.isModal());
        // Looks at the application as a whole: the dialog has to be the window that blocks input,
        // not merely carry the modal flag.
        QCOMPARE(QApplication::activeModalWidget(), &dialog);
        Press(dialog, QDialogButtonBox::Cancel);
    });
    QCOMPARE(PromptConnectionString(&window, kBuiltInDefault), kBuiltInDefault);
}

void tst_DataLinkDialog::testConnectionSaysInsideTheDialog()
{
    TestDatabase db;
    // Stops with the database's own message if it could not be set up, before the dialog is opened
    // on it.
    QVERIFY2(db.Error().isEmpty(), qPrintable(db.Error()));
    const QString password = db.Server().password;
    Drive([&](TDataLinkDialog& dialog) {
        auto* label = Find<QLabel>(dialog, "testResultLabel");
        auto* test = Find<QPushButton>(dialog, "testConnectionButton");
        // The label is read directly after the click, so the connection attempt has to finish
        // within the click handler. If it moved to the background, these checks would need to wait
        // for the result.
        QTest::mouseClick(test, Qt::LeftButton);
        QCOMPARE(label->text(), QString("测试连接成功。"));
        QCOMPARE(QApplication::activeModalWidget(), &dialog); // no message box of its own

        // The second attempt uses the text now in the field, without OK being pressed. It fails as
        // expected only if the server really asks for a password for this login.
        Type(dialog, "passwordEdit", "wrong");
        QTest::mouseClick(test, Qt::LeftButton);
        QVERIFY2(label->text().startsWith("测试连接失败："), qPrintable(label->text()));
        // The reason given by the PostgreSQL server has to reach the user behind the dialog's own
        // prefix. The text is matched in English, so the server has to send its messages in that
        // language.
        QVERIFY2(label->text().contains("password authentication failed"), qPrintable(label->text()));
        QVERIFY(!label->text().contains(password));
        QCOMPARE(QApplication::activeModalWidget(), &dialog);
        Press(dialog, QDialogButtonBox::Cancel);
    });
    // The password goes into the Password keyword, which wins over PWD inside the ODBC string.
    const QString initial = db.ConnectionString() + ";Password=" + password;
    // Neither the connection attempts nor the changed password leave a trace after Cancel: the
    // initial string comes back character for character.
    QCOMPARE(PromptConnectionString(nullptr, initial), initial);
}

// Widgets need a QApplication, which this macro creates before it runs the tests.
QTEST_MAIN(tst_DataLinkDialog)
#include "tst_DataLinkDialog.moc"
