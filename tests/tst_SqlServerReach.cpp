#include "ADODB.h"
#include "DataLinkDialog.h"
#include "Dialogs.h"
#include "Forms.h"
#include "TdsTestServer.h"
#include "Unit1.h"

#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTcpServer>
#include <QtTest>

#include <memory>

namespace {

const QString kBuiltInDefault = QStringLiteral(
    "Provider=SQLOLEDB;Password=quillbarnfest;Persist Security Info=True;User ID=sa;Initial Catalog=tervan;Data Source=.");
const QString kFailed = QStringLiteral("连接数据库失败!");
constexpr int kLoginTimeoutMs = 15000;

QString WithDataSource(const QString& dataSource)
{
    QString text = kBuiltInDefault;
    text.chop(1);
    return text + dataSource;
}

bool Ipv6Loopback()
{
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHostIPv6, 0);
}

} // namespace

// SQL Server through FreeTDS, checked on the wire: a TDS test server on loopback stands where
// the SQL Server would be and records what reaches it.
class tst_SqlServerReach : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void cleanup();

    void everyDataSourceFormReachesTheServer_data();
    void everyDataSourceFormReachesTheServer();
    void loginCarriesTheStringsSettings();
    void windowCancelReachesTheServerAndSaysItFailed_data();
    void windowCancelReachesTheServerAndSaysItFailed();

private:
    // Listens on 127.0.0.1 (and ::1 where it exists) at the port, 0 for a free one. Gives why
    // the server cannot stand there (a port taken), empty when it stands.
    QString Start(quint16 port, TdsTestServer::Stage stage);

    std::unique_ptr<TdsTestServer> server;
};

void tst_SqlServerReach::initTestCase()
{
    int argc = 0;
    Application().Initialize(argc, nullptr);
}

void tst_SqlServerReach::cleanupTestCase() { Application().Finalize(); }

void tst_SqlServerReach::cleanup()
{
    server.reset();
    SetMessageBoxHook(nullptr);
    SetDataLinkDialogHook({});
    qunsetenv("BRAMLOW_CONNECTION_STRING");
}

QString tst_SqlServerReach::Start(quint16 port, TdsTestServer::Stage stage)
{
    server = std::make_unique<TdsTestServer>();
    server->SetStage(stage);
    // "localhost" may resolve to ::1 first: be there too.
    QList<QHostAddress> addresses{QHostAddress::LocalHost};
    if (Ipv6Loopback())
        addresses << QHostAddress::LocalHostIPv6;
    for (const QHostAddress& address : addresses)
        if (!server->Listen({address}, port == 0 ? server->Port() : port))
            return QStringLiteral("port %1 is taken on this machine, so this form cannot be checked here: %2")
                .arg(port).arg(server->ListenError());
    return {};
}

void tst_SqlServerReach::everyDataSourceFormReachesTheServer_data()
{
    QTest::addColumn<QString>("connectionString"); // "%1" stands for the free port
    QTest::addColumn<bool>("onDefaultPort");

    QTest::newRow("built-in default") << kBuiltInDefault << true;
    QTest::newRow(".") << WithDataSource(".") << true;
    QTest::newRow("(local)") << WithDataSource("(local)") << true;
    QTest::newRow("localhost") << WithDataSource("localhost") << true;
    QTest::newRow("127.0.0.1") << WithDataSource("127.0.0.1") << true;
    QTest::newRow("127.0.0.1,port") << WithDataSource("127.0.0.1,%1") << false;
}

// The connection's first packet, a TDS pre-login, reaches the server the string names.
void tst_SqlServerReach::everyDataSourceFormReachesTheServer()
{
    QFETCH(QString, connectionString);
    QFETCH(bool, onDefaultPort);

    if (const QString taken = Start(onDefaultPort ? 1433 : 0, TdsTestServer::Stage::PreLogin); !taken.isEmpty())
        QSKIP(qPrintable(taken));
    if (!onDefaultPort)
        connectionString = connectionString.arg(server->Port());

    TADOConnection connection;
    connection.SetProvider(QStringLiteral("SQLOLEDB.1"));
    connection.SetConnectionString(connectionString);
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, connection.SetConnected(true));

    QVERIFY2(server->Errors().isEmpty(), qPrintable(server->Errors().join(u'\n')));
    QCOMPARE(server->PreLogins().size(), 1);
    QCOMPARE(server->Requests().value(0).kind, TdsTestServer::RequestKind::PreLogin);
    // Option list of a pre-login: VERSION first, ENCRYPTION next.
    QCOMPARE(server->PreLogins()[0].left(1), QByteArray(1, '\0'));
}

// With the pre-login answered, the client logs in as the string says.
void tst_SqlServerReach::loginCarriesTheStringsSettings()
{
    const QString taken = Start(0, TdsTestServer::Stage::Login);
    QVERIFY2(taken.isEmpty(), qPrintable(taken));
    TADOConnection connection;
    connection.SetProvider(QStringLiteral("SQLOLEDB.1"));
    connection.SetConnectionString(
        QStringLiteral("Provider=SQLOLEDB;Password=lantern-9;User ID=card_admin;Initial Catalog=会员库;"
                       "Data Source=127.0.0.1,%1;Application Name=Bramlow 会员卡")
            .arg(server->Port()));
    QVERIFY_THROWS_EXCEPTION(EDatabaseError, connection.SetConnected(true));

    QVERIFY2(server->Errors().isEmpty(), qPrintable(server->Errors().join(u'\n')));
    QCOMPARE(server->Logins().size(), 1);
    const TdsTestServer::Login login = server->Logins()[0];
    QCOMPARE(login.userName, QStringLiteral("card_admin"));
    QCOMPARE(login.database, QStringLiteral("会员库"));
    QCOMPARE(login.applicationName, QStringLiteral("Bramlow 会员卡"));
    QVERIFY(login.passwordGiven);
    QCOMPARE(login.tdsVersion, TdsTestServer::TdsVersion(4));
}

void tst_SqlServerReach::windowCancelReachesTheServerAndSaysItFailed_data()
{
    QTest::addColumn<QString>("connectionString"); // empty: the built-in default
    QTest::newRow("built-in default") << QString();
    QTest::newRow("127.0.0.1,port") << WithDataSource("127.0.0.1,%1");
}

// Connect, Cancel: the default string goes to the server, the server closes, and the window
// says so within the login timeout and goes on.
void tst_SqlServerReach::windowCancelReachesTheServerAndSaysItFailed()
{
    QFETCH(QString, connectionString);
    if (const QString taken = Start(connectionString.isEmpty() ? 1433 : 0, TdsTestServer::Stage::PreLogin);
        !taken.isEmpty())
        QSKIP(qPrintable(taken));
    if (!connectionString.isEmpty())
        qputenv("BRAMLOW_CONNECTION_STRING", connectionString.arg(server->Port()).toUtf8());

    QList<TMessageBoxSeen> boxes;
    int preLoginsAtBox = -1;
    SetMessageBoxHook([&](const TMessageBoxSeen& box) {
        boxes << box;
        preLoginsAtBox = int(server->PreLogins().size());
    });
    SetDataLinkDialogHook([](TDataLinkDialog& dialog) {
        QTest::mouseClick(dialog.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Cancel),
                          Qt::LeftButton);
    });
    TForm1 form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(form.btnConnectDB, Qt::LeftButton);
    const qint64 elapsed = clock.elapsed();

    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].Text, kFailed);
    QCOMPARE(preLoginsAtBox, 1);
    QVERIFY2(elapsed < kLoginTimeoutMs, qPrintable(QStringLiteral("%1 ms").arg(elapsed)));
    QVERIFY2(server->Errors().isEmpty(), qPrintable(server->Errors().join(u'\n')));
    QVERIFY(!form.acTervan->Connected());
    QVERIFY(form.btnXiuFu->isEnabled());

    // The window goes on: the test panel still works.
    form.PanelTest->show();
    form.edtYuanShiStr->setText(QStringLiteral("abc"));
    QTest::mouseClick(form.btnJiaMi, Qt::LeftButton);
    QCOMPARE(form.edtJiaMiStr->text(), QStringLiteral("313233"));
}

QTEST_APPLESS_MAIN(tst_SqlServerReach)
#include "tst_SqlServerReach.moc"
