/*
 * Checks the hex and XOR functions byte for byte, with inputs that include zero bytes and GBK
 * text. The XOR of all key bytes gives one byte, which is combined with each text byte; EncryptStr
 * writes the result as hex and DecryptStr goes back the same way. The tables in the _data slots
 * feed the slots of the same name, and the table-driven failure slots compare the whole message of
 * the EConvertError. The tests share no changing state and need no application object.
 */
#include "NoCrypt.h"
#include "SysUtils.h"

#include <QtTest>

namespace {

std::string Bytes(const QByteArray& b) { return b.toStdString(); }

// The built-in card key "青松白云" in GBK; its bytes XOR to 0x50.
const QByteArray kCardKey = QByteArray::fromHex("C7E0CBC9B0D7D4C6");
// The GBK bytes of "宋体".
const QByteArray kSongTi = QByteArray::fromHex("CBCECCE5");

} // namespace

class tst_NoCrypt : public QObject {
    Q_OBJECT

private slots:
    void strToHex_data();
    void strToHex();
    void hexToStr_data();
    void hexToStr();
    void hexToStrFailure_data();
    void hexToStrFailure();
    void hexToStrFailureHandsOverNothing();
    void hexPairToByte_data();
    void hexPairToByte();
    void encryptStr_data();
    void encryptStr();
    void decryptStr_data();
    void decryptStr();
    void decryptStrFailure_data();
    void decryptStrFailure();
    void roundTrip_data();
    void roundTrip();
};

void tst_NoCrypt::strToHex_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("hex");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    // The length is given because the literal starts with a zero byte, at which QByteArray would
    // otherwise stop.
    QTest::newRow("zero, ten and 255") << QByteArray("\x00\x0a\xff", 3) << QByteArray("000AFF");
    QTest::newRow("lower-case letters") << QByteArray("jkc") << QByteArray("6A6B63");
    QTest::newRow("GBK typeface name") << kSongTi << QByteArray("CBCECCE5");
}

void tst_NoCrypt::strToHex()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, hex);
    QCOMPARE(QByteArray::fromStdString(StrToHex(Bytes(text))), hex);
}

void tst_NoCrypt::hexToStr_data()
{
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("empty") << QByteArray() << QByteArray();
    QTest::newRow("zero byte kept") << QByteArray("000AFF") << QByteArray("\x00\x0a\xff", 3);
    QTest::newRow("single zero byte") << QByteArray("00") << QByteArray("\x00", 1);
    QTest::newRow("mixed case") << QByteArray("6a6B63") << QByteArray("jkc");
    // "415" is read as "4150": 41 is 'A' and 50 is 'P'.
    QTest::newRow("odd length gets a low zero") << QByteArray("415") << QByteArray("AP");
    QTest::newRow("GBK typeface name") << QByteArray("CBCECCE5") << kSongTi;
}

void tst_NoCrypt::hexToStr()
{
    QFETCH(QByteArray, hex);
    QFETCH(QByteArray, text);
    QCOMPARE(QByteArray::fromStdString(HexToStr(Bytes(hex))), text);
}

void tst_NoCrypt::hexToStrFailure_data()
{
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<QByteArray>("message");
    // The message quotes the first bad pair behind a '$', with its case kept.
    QTest::newRow("bad letter") << QByteArray("4G") << QByteArray("'$4G' is not a valid integer value");
    // The added zero shows in the message: "41G" becomes 41 and G0, and G0 fails.
    QTest::newRow("odd length, last no digit") << QByteArray("41G") << QByteArray("'$G0' is not a valid integer value");
    // With the zero added, " 410" splits into " 4" and "10"; blanks are not skipped, so the first
    // pair fails.
    QTest::newRow("leading blank") << QByteArray(" 41") << QByteArray("'$ 4' is not a valid integer value");
    QTest::newRow("inner blank") << QByteArray("41 2") << QByteArray("'$ 2' is not a valid integer value");
    QTest::newRow("prefix") << QByteArray("0x41") << QByteArray("'$0x' is not a valid integer value");
    QTest::newRow("sign") << QByteArray("-1") << QByteArray("'$-1' is not a valid integer value");
    QTest::newRow("lower case kept in message") << QByteArray("4g") << QByteArray("'$4g' is not a valid integer value");
    QTest::newRow("zero byte") << QByteArray("4\x00", 2) << (QByteArray("'$4") + '\0' + "' is not a valid integer value");
    QTest::newRow("GBK lead byte") << kSongTi << QByteArray("'$\xCB\xCE' is not a valid integer value");
}

void tst_NoCrypt::hexToStrFailure()
{
    QFETCH(QByteArray, hex);
    QFETCH(QByteArray, message);
    try {
        HexToStr(Bytes(hex));
        QFAIL("no EConvertError");
    } catch (const EConvertError& e) {
        QCOMPARE(QByteArray::fromStdString(e.Message()), message);
    }
}

void tst_NoCrypt::hexToStrFailureHandsOverNothing()
{
    std::string received = "kept";
    // 41 and 42 are good pairs, but G0 throws before the assignment takes place, so no half result
    // arrives.
    QVERIFY_THROWS_EXCEPTION(EConvertError, received = HexToStr("4142G0"));
    QCOMPARE(received, std::string("kept"));
}

void tst_NoCrypt::hexPairToByte_data()
{
    QTest::addColumn<char>("first");
    QTest::addColumn<char>("second");
    // An int, since -1 marks a pair that must throw while 0xFF is a valid result; in a signed char
    // the two would be equal.
    QTest::addColumn<int>("byte");
    QTest::newRow("00") << '0' << '0' << 0;
    QTest::newRow("9F") << '9' << 'F' << 0x9F;
    QTest::newRow("aF") << 'a' << 'F' << 0xAF;
    QTest::newRow("ff") << 'f' << 'f' << 0xFF;
    QTest::newRow("G") << '4' << 'G' << -1;
    QTest::newRow("x") << '0' << 'x' << -1;
    // General number parsers take more than digits, strtol for one skipping white space and
    // reading a sign, so these rows hold the function to two plain hex digits.
    QTest::newRow("dollar") << '$' << '1' << -1;
    QTest::newRow("plus") << '+' << '1' << -1;
    QTest::newRow("tab") << '\t' << '1' << -1;
    // Negative where char is signed, so it tests that a high byte is still turned down as no
    // digit.
    QTest::newRow("byte 0xB0") << '1' << '\xB0' << -1;
}

void tst_NoCrypt::hexPairToByte()
{
    QFETCH(char, first);
    QFETCH(char, second);
    QFETCH(int, byte);
    if (byte >= 0) {
        QCOMPARE(int(HexPairToByte(first, second)), byte);
    } else {
        QVERIFY_THROWS_EXCEPTION(EConvertError, HexPairToByte(first, second));
    }
}

void tst_NoCrypt::encryptStr_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("hex");
    // The key folds to 50, so '0' (30) becomes 60 and '5' (35) becomes 65.
    QTest::newRow("card number, card key") << QByteArray("0000012345") << kCardKey << QByteArray("60606060606162636465");
    QTest::newRow("empty text") << QByteArray() << kCardKey << QByteArray();
    // Not undone by DecryptStr, which with an empty key still reads the hex: getting the text back
    // needs a key that is not empty.
    QTest::newRow("empty key gives empty text") << QByteArray("jkc") << QByteArray() << QByteArray();
    QTest::newRow("one-byte key") << QByteArray("A") << QByteArray("\x01") << QByteArray("40");
    // 6B XOR 6B is 0, so the text is only turned to hex.
    QTest::newRow("key folding to zero") << QByteArray("jkc") << QByteArray("kk") << QByteArray("6A6B63");
    QTest::newRow("zero bytes in, 00 out") << QByteArray("\x00\x50", 2) << kCardKey << QByteArray("5000");
    QTest::newRow("GBK text") << kSongTi << kCardKey << QByteArray("9B9E9CB5");
}

void tst_NoCrypt::encryptStr()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, hex);
    QCOMPARE(QByteArray::fromStdString(EncryptStr(Bytes(text), Bytes(key))), hex);
}

void tst_NoCrypt::decryptStr_data()
{
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("text");
    QTest::newRow("card cipher text") << QByteArray("60606060606162636465") << kCardKey << QByteArray("0000012345");
    // 6A, 6B and 6C XOR 50 are 3A, 3B and 3C, the characters ':', ';' and '<'.
    QTest::newRow("lower case") << QByteArray("6a6b6c") << kCardKey << QByteArray(":;<");
    QTest::newRow("empty") << QByteArray() << kCardKey << QByteArray();
    // Unlike in HexToStr, an odd length is not filled up but gives empty text, and this goes
    // before any complaint about the digits: "XYZ" throws nothing.
    QTest::newRow("odd length") << QByteArray("ABC") << kCardKey << QByteArray();
    QTest::newRow("odd length, not hex") << QByteArray("XYZ") << kCardKey << QByteArray();
    QTest::newRow("trailing blank makes it odd") << QByteArray("60606060606162636465 ") << kCardKey << QByteArray();
    QTest::newRow("empty key reads hex") << QByteArray("6A6B63") << QByteArray() << QByteArray("jkc");
    QTest::newRow("empty key, odd length") << QByteArray("6A6B6") << QByteArray() << QByteArray();
    QTest::newRow("key folding to zero") << QByteArray("6A6B63") << QByteArray("kk") << QByteArray("jkc");
    QTest::newRow("zero byte made") << QByteArray("5000") << kCardKey << QByteArray("\x00\x50", 2);
}

void tst_NoCrypt::decryptStr()
{
    QFETCH(QByteArray, hex);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, text);
    QCOMPARE(QByteArray::fromStdString(DecryptStr(Bytes(hex), Bytes(key))), text);
}

void tst_NoCrypt::decryptStrFailure_data()
{
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("first pair 4G") << QByteArray("4G41") << kCardKey << QByteArray("'$4G' is not a valid integer value");
    // Two blanks make 22 characters, an even length, so the pairs are read and " 6" fails; the
    // single blank in decryptStr_data makes 21 and gives empty text.
    QTest::newRow("blank at each end") << QByteArray(" 60606060606162636465 ") << kCardKey << QByteArray("'$ 6' is not a valid integer value");
    QTest::newRow("sign") << QByteArray("60+1") << kCardKey << QByteArray("'$+1' is not a valid integer value");
    QTest::newRow("empty key, bad pair") << QByteArray("4G") << QByteArray() << QByteArray("'$4G' is not a valid integer value");
}

void tst_NoCrypt::decryptStrFailure()
{
    QFETCH(QByteArray, hex);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, message);
    // Must survive the failed call: a result is assigned only when DecryptStr returns.
    std::string received = "kept";
    try {
        received = DecryptStr(Bytes(hex), Bytes(key));
        QFAIL("no EConvertError");
    } catch (const EConvertError& e) {
        QCOMPARE(QByteArray::fromStdString(e.Message()), message);
    }
    QCOMPARE(received, std::string("kept"));
}

void tst_NoCrypt::roundTrip_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("key");
    QTest::newRow("ten-digit card number") << QByteArray("1234567890") << kCardKey;
    // Built by a lambda called on the spot; the zero byte comes first, so a stop at zero would
    // lose the whole text.
    QTest::newRow("every byte value") << [] {
        QByteArray all;
        for (int b = 0; b < 256; ++b)
            all.append(char(b));
        return all;
    }() << kCardKey;
    // 12 XOR 34 is 26, the byte that each text byte is combined with.
    QTest::newRow("GBK text") << kSongTi << QByteArray("\x12\x34");
    QTest::newRow("one-byte key") << QByteArray("abc") << QByteArray("\x7f");
}

void tst_NoCrypt::roundTrip()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, key);
    const std::string cipher = EncryptStr(Bytes(text), Bytes(key));
    QCOMPARE(cipher.size(), std::size_t(text.size()) * 2);
    // Unchanged by toUpper means the hex digits have no lower-case letters.
    QVERIFY(QByteArray::fromStdString(cipher).toUpper() == QByteArray::fromStdString(cipher));
    QCOMPARE(QByteArray::fromStdString(DecryptStr(cipher, Bytes(key))), text);
}

QTEST_APPLESS_MAIN(tst_NoCrypt)
#include "tst_NoCrypt.moc"
