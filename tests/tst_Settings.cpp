/*
 * Checks the two settings that environment variables can override, the card key and the connection
 * string. Each test sets the variable it needs and then calls the settings function, which has to
 * see the environment as it is at that moment. The card key goes in as UTF-8 and is expected back
 * as GBK bytes.
 */
#include "NoCrypt.h"
#include "Settings.h"
#include "SysUtils.h"

#include <QtTest>

class tst_Settings : public QObject {
    Q_OBJECT

private slots:
    void cleanup();
    void cardKey_data();
    void cardKey();
    void cardKeyRefused_data();
    void cardKeyRefused();
    void builtInKeyFoldsToDigitPairs();
    void defaultConnectionString();
};

// Runs after every data row too, so an override never reaches the rows and tests that expect the
// built-in values.
void tst_Settings::cleanup()
{
    qunsetenv("BRAMLOW_CARD_KEY");
    qunsetenv("BRAMLOW_CONNECTION_STRING");
}

void tst_Settings::cardKey_data()
{
    QTest::addColumn<bool>("set");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("gbk");
    QTest::newRow("built-in") << false << QString() << QByteArray::fromHex("C7E0CBC9B0D7D4C6");
    // The two encodings differ in length here, six bytes in UTF-8 and four in GBK, so a key passed
    // on unconverted would fail.
    QTest::newRow("CJK override") << true << QStringLiteral("宋体") << QByteArray::fromHex("CBCECCE5");
    QTest::newRow("ASCII override") << true << QStringLiteral("key1") << QByteArray("key1");
}

void tst_Settings::cardKey()
{
    QFETCH(bool, set);
    QFETCH(QString, value);
    QFETCH(QByteArray, gbk);
    if (set)
        qputenv("BRAMLOW_CARD_KEY", value.toUtf8());
    QCOMPARE(QByteArray::fromStdString(CardKey()), gbk);
}

void tst_Settings::cardKeyRefused_data()
{
    QTest::addColumn<QString>("value");
    // A variable that is set but empty is an error, not a request for the built-in key.
    QTest::newRow("empty") << QString();
    // GBK has no code for the emoji, so the key cannot be converted without loss and must be
    // refused whole.
    QTest::newRow("emoji") << QStringLiteral("青松\U0001F600");
}

void tst_Settings::cardKeyRefused()
{
    QFETCH(QString, value);
    qputenv("BRAMLOW_CARD_KEY", value.toUtf8());
    try {
        CardKey();
        QFAIL("key accepted");
    } catch (const Exception& e) {
        // The message has to name the variable, so that whoever set it can tell which setting was
        // refused.
        QVERIFY2(e.Message().find("BRAMLOW_CARD_KEY") != std::string::npos, e.what());
    }
}

void tst_Settings::builtInKeyFoldsToDigitPairs()
{
    // Each digit d becomes the pair "6d", so the cipher text of a card number is again all digits.
    // The judgement of stored values has to live with that.
    QCOMPARE(EncryptStr("0000012345", CardKey()), std::string("60606060606162636465"));
}

void tst_Settings::defaultConnectionString()
{
    QCOMPARE(DefaultConnectionString(),
             QStringLiteral("Provider=SQLOLEDB;Password=quillbarnfest;Persist Security Info=True;"
                            "User ID=sa;Initial Catalog=tervan;Data Source=."));
    qputenv("BRAMLOW_CONNECTION_STRING", "Provider=MSDASQL;Extended Properties=\"DSN=x\"");
    QCOMPARE(DefaultConnectionString(), QStringLiteral("Provider=MSDASQL;Extended Properties=\"DSN=x\""));
}

QTEST_APPLESS_MAIN(tst_Settings)
#include "tst_Settings.moc"
