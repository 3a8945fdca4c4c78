/*
 * Drives the connect button of TForm1 and checks which connection string is tried, what state the
 * form is left in and which message boxes appear. Each click takes its default from an environment
 * variable and opens the data link dialog, which a hook answers with Cancel or OK. Cancel still
 * connects, using the default, while OK uses the edited settings. The hooks also record what they
 * saw, and init clears those records and builds a new form before every test and data row.
 */
#include "DataLinkDialog.h"
#include "Dialogs.h"
#include "Forms.h"
#include "TestDatabase.h"
#include "Unit1.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {

// The one text shown for every kind of failure, so the tests compare against it whatever the
// cause.
const QString kFailed = QStringLiteral("连接数据库失败!");

} // namespace

// The connect button against the real PostgreSQL through ODBC; the dialog is answered
// through its test hook.
class tst_ConnectDB : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void cancelConnectsWithTheDefault();
    void clickWhileConnectedClosesFirstAndPromptsWithTheDefault();
    void okConnectsWithTheChosenSettings();
    void failureShowsOnlyTheFixedText_data();
    void failureShowsOnlyTheFixedText();
    void emptyDefaultTriesAnEmptyString();

private:
    void Click() { QTest::mouseClick(form->btnConnectDB, Qt::LeftButton); }
    void AnswerDialog(QDialogButtonBox::StandardButton button);

    std::unique_ptr<TestDatabase> db;
    std::unique_ptr<TForm1> form;
    QList<TMessageBoxSeen> boxes;
    QStringList dialogInitials; // what each dialog opened with
    // Connection state at the moment each dialog opened, which shows whether an old connection was
    // closed before the prompt.
    QList<bool> connectedWhenPrompted;
};

void tst_ConnectDB::initTestCase()
{
    int argc = 0;
    // Has to come before any widget is created, as the main macro below makes no application
    // object.
    Application().Initialize(argc, nullptr);
    db = std::make_unique<TestDatabase>();
    QVERIFY2(db->Error().isEmpty(), qPrintable(db->Error()));
}

void tst_ConnectDB::cleanupTestCase()
{
    db.reset();
    Application().Finalize();
}

void tst_ConnectDB::init()
{
    // Restores the working default. Tests that need another one overwrite it before they click.
    qputenv("BRAMLOW_CONNECTION_STRING", db->ConnectionString().toUtf8());
    boxes.clear();
    dialogInitials.clear();
    connectedWhenPrompted.clear();
    // Collects message boxes in a list, so that tests can count them and read their text.
    SetMessageBoxHook([this](const TMessageBoxSeen& box) { boxes.append(box); });
    form = std::make_unique<TForm1>();
    form->show();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    // Cancel is the standard answer. A test that wants another one replaces the hook.
    AnswerDialog(QDialogButtonBox::Cancel);
}

void tst_ConnectDB::cleanup()
{
    // The form goes first, while the hooks are still in place, and the hooks are then removed
    // because they refer to this object and its form.
    form.reset();
    SetMessageBoxHook(nullptr);
    SetDataLinkDialogHook({});
    qunsetenv("BRAMLOW_CONNECTION_STRING");
}

void tst_ConnectDB::AnswerDialog(QDialogButtonBox::StandardButton button)
{
    // The button is captured by value because the hook runs later, during a click, when this call
    // has long returned. State and initial string are recorded before the dialog is answered,
    // since the answer lets the connection attempt go ahead.
    SetDataLinkDialogHook([this, button](TDataLinkDialog& dialog) {
        connectedWhenPrompted << form->acTervan->Connected();
        dialogInitials << dialog.ConnectionString();
        QTest::mouseClick(dialog.findChild<QDialogButtonBox*>("buttonBox")->button(button), Qt::LeftButton);
    });
}

void tst_ConnectDB::cancelConnectsWithTheDefault()
{
    // The repair button starts disabled and is enabled by the click on connect.
    QVERIFY(!form->btnXiuFu->isEnabled());
    Click();
    QVERIFY(boxes.isEmpty());
    QVERIFY(form->acTervan->Connected());
    QCOMPARE(form->acTervan->ConnectionString(), db->ConnectionString());
    QVERIFY(form->btnXiuFu->isEnabled());
    // Exactly one dialog was opened, and the form was not connected at that point.
    QCOMPARE(connectedWhenPrompted, QList<bool>{false});
}

void tst_ConnectDB::clickWhileConnectedClosesFirstAndPromptsWithTheDefault()
{
    // First connect with a string of the operator's own that differs from the default.
    const QString chosen = db->ConnectionString() + QStringLiteral(";Application Name=first");
    form->acTervan->SetConnectionString(chosen);
    form->acTervan->SetConnected(true);
    QVERIFY(form->acTervan->Connected());

    AnswerDialog(QDialogButtonBox::Cancel);
    Click();
    // The connection made above was already closed when the dialog opened.
    QCOMPARE(connectedWhenPrompted, QList<bool>{false});
    QCOMPARE(dialogInitials.size(), 1);
    QVERIFY(dialogInitials[0].contains(db->Name()));
    // The dialog offers the default again and not the string last used, so the marker must be
    // missing.
    QVERIFY(!dialogInitials[0].contains(QStringLiteral("Application Name")));
    QCOMPARE(form->acTervan->ConnectionString(), db->ConnectionString());
    QVERIFY(form->acTervan->Connected());
    QVERIFY(boxes.isEmpty());
}

void tst_ConnectDB::okConnectsWithTheChosenSettings()
{
    // The SQL Server page, edited to a server that is not there: the string chosen is set
    // and tried, and the attempt fails with the fixed text.
    qputenv("BRAMLOW_CONNECTION_STRING",
             "Provider=SQLOLEDB;Password=pw;Persist Security Info=True;User ID=sa;Initial Catalog=tervan;Data Source=.");
    // Replaces the Cancel hook from init. The fields are cleared first because typed keys would
    // otherwise be added to the text already there.
    SetDataLinkDialogHook([](TDataLinkDialog& dialog) {
        auto* server = dialog.findChild<QLineEdit*>("serverEdit");
        server->clear();
        QTest::keyClicks(server, QStringLiteral("127.0.0.1,1"));
        auto* database = dialog.findChild<QLineEdit*>("databaseEdit");
        database->clear();
        QTest::keyClicks(database, QStringLiteral("cards"));
        QTest::mouseClick(dialog.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Ok), Qt::LeftButton);
    });
    Click();
    // Accepting the dialog rebuilds the string: the provider gains its ".1" suffix and the two
    // edited values replace the old ones, while the remaining settings carry over. The string
    // stays set even though the attempt fails.
    QCOMPARE(form->acTervan->ConnectionString(),
             QStringLiteral("Provider=SQLOLEDB.1;Password=pw;Persist Security Info=True;User ID=sa;"
                            "Initial Catalog=cards;Data Source=127.0.0.1,1"));
    QVERIFY(!form->acTervan->Connected());
    // Enabled after a failed attempt as well, so this button does not show whether a connection
    // exists.
    QVERIFY(form->btnXiuFu->isEnabled());
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].Text, kFailed);
}

void tst_ConnectDB::failureShowsOnlyTheFixedText_data()
{
    QTest::addColumn<QString>("connectionString");
    // Works on copies, so changing one setting leaves the shared test server's own settings intact
    // and each row is wrong in a single respect.
    TestServer wrongPassword = db->Server();
    wrongPassword.password += QStringLiteral("x");
    TestServer wrongPort = db->Server();
    wrongPort.port = 1;
    QTest::newRow("wrong password") << db->ConnectionString(wrongPassword);
    QTest::newRow("wrong port") << db->ConnectionString(wrongPort);
    // Nothing listens on port 1: FreeTDS is refused there (where the default goes is shown on
    // the wire by a listener).
    QTest::newRow("SQL Server through FreeTDS, refused")
        << QStringLiteral("Provider=SQLOLEDB;Password=quillbarnfest;Persist Security Info=True;"
                          "User ID=sa;Initial Catalog=tervan;Data Source=127.0.0.1,1");
    // Fails over the provider name, before any server could be involved, and must still give the
    // same text.
    QTest::newRow("unknown provider") << QStringLiteral("Provider=Microsoft.Jet.OLEDB.4.0;Data Source=cards.mdb");
}

void tst_ConnectDB::failureShowsOnlyTheFixedText()
{
    QFETCH(QString, connectionString);
    qputenv("BRAMLOW_CONNECTION_STRING", connectionString.toUtf8());
    Click();
    QVERIFY(!form->acTervan->Connected());
    // The dialog is cancelled here, so the string is kept exactly as given, without the rewriting
    // that OK does.
    QCOMPARE(form->acTervan->ConnectionString(), connectionString);
    QVERIFY(form->btnXiuFu->isEnabled());
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].Kind, TMessageBoxKind::Message);
    QCOMPARE(boxes[0].Text, kFailed);

    // The next click starts again from the default and fails the same way.
    Click();
    // One dialog and one message box per click, so neither is skipped or repeated after a failure.
    QCOMPARE(dialogInitials.size(), 2);
    QCOMPARE(boxes.size(), 2);
}

void tst_ConnectDB::emptyDefaultTriesAnEmptyString()
{
    // An empty default is not replaced by some other string: it is tried as it stands and ends in
    // the usual failure message.
    qputenv("BRAMLOW_CONNECTION_STRING", QByteArray());
    Click();
    QCOMPARE(form->acTervan->ConnectionString(), QString());
    QVERIFY(form->btnXiuFu->isEnabled());
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].Text, kFailed);
}

QTEST_APPLESS_MAIN(tst_ConnectDB)
#include "tst_ConnectDB.moc"
