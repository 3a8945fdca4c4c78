/*
 * Checks the two conversions between QString and GBK bytes, ToAnsi and FromAnsi, against fixed
 * tables. Each _data function fills rows that Qt Test feeds one at a time to the test function of
 * the same name. The directions differ on bad input: ToAnsi returns an empty optional for text it
 * cannot encode, while FromAnsi still returns text, with U+FFFD for a broken byte.
 */
#include "AnsiString.h"

#include <QtTest>

class tst_AnsiString : public QObject {
    Q_OBJECT

private slots:
    void toAnsi_data();
    void toAnsi();
    void fromAnsi_data();
    void fromAnsi();
};

void tst_AnsiString::toAnsi_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("representable");
    QTest::addColumn<QByteArray>("bytes");
    QByteArray everyAscii;
    QString everyAsciiText;
    // Covers 0 to 127, so the zero character is in the row too and must not end the text early.
    for (int c = 0; c < 0x80; ++c) {
        everyAscii.append(char(c));
        everyAsciiText.append(QChar(c));
    }
    QTest::newRow("every ASCII character is its own byte") << everyAsciiText << true << everyAscii;
    QTest::newRow("cipher text") << "60616263646566676869" << true << QByteArray("60616263646566676869");
    QTest::newRow("CJK pairs") << "宋体" << true << QByteArray("\xCB\xCE\xCC\xE5");
    // The literal is split because a hex escape takes every hex digit after it, so \xDE followed
    // by 2 would be read as one escape.
    QTest::newRow("digits around CJK") << "1无2" << true << QByteArray("1\xCE\xDE" "2");
    QTest::newRow("full-width digit") << "１" << true << QByteArray("\xA3\xB1");
    QTest::newRow("character GBK lacks") << QStringLiteral("12\U0001F600") << false << QByteArray();
    QTest::newRow("empty") << "" << true << QByteArray();
}

void tst_AnsiString::toAnsi()
{
    QFETCH(QString, text);
    QFETCH(bool, representable);
    QFETCH(QByteArray, bytes);
    const auto ansi = ToAnsi(text);
    QCOMPARE(ansi.has_value(), representable);
    // Once the comparison above has passed, an empty optional means the row expected failure and
    // there are no bytes to compare.
    if (ansi)
        QCOMPARE(QByteArray(ansi->data(), qsizetype(ansi->size())), bytes);
}

void tst_AnsiString::fromAnsi_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("ASCII") << QByteArray("ab 1") << "ab 1";
    QTest::newRow("CJK pairs") << QByteArray("\xCB\xCE\xCC\xE5") << "宋体";
    QTest::newRow("lone lead byte at the end") << QByteArray("1\xB0") << QStringLiteral("1\uFFFD");
    // A blank cannot be a second byte, so only the lead byte is replaced and the blank survives.
    QTest::newRow("lead byte before a blank") << QByteArray("\xB0 ") << QStringLiteral("\uFFFD ");
    // The length 3 is given because the array would otherwise end at the zero byte and hold just
    // "a".
    QTest::newRow("zero byte kept") << QByteArray("a\0b", 3) << QString(QStringLiteral("a")) + QChar(0) + "b";
    QTest::newRow("empty") << QByteArray() << "";
}

void tst_AnsiString::fromAnsi()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QCOMPARE(FromAnsi(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size()))), text);
}

QTEST_APPLESS_MAIN(tst_AnsiString)
#include "tst_AnsiString.moc"
