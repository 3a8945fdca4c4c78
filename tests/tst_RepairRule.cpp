/*
 * Exercises the rule that judges a stored card number: the digit test, the zero fill to ten
 * places, and the judgement that names a repair and the number to write. Slots ending in _data
 * build tables, and the slot of the same name without that ending runs once for each row. The
 * judgement rows run under two keys, because with one of them enciphered digits are themselves all
 * digits and plain text can look like cipher text. Where a repair is expected, its result is
 * enciphered and judged again.
 */
#include "NoCrypt.h"
#include "RepairRule.h"

#include <QtTest>

// Test columns carry their values through QVariant, so the enum has to be known to the meta-type
// system before addColumn and QFETCH can use it.
Q_DECLARE_METATYPE(RepairWay)

namespace {

// "青松白云", the built-in key: its bytes fold to 0x50, so every digit enciphers to "6d".
const std::string kBuiltInKey = QByteArray::fromHex("C7E0CBC9B0D7D4C6").toStdString();
// "青松白丂": folds to 0x83, so every enciphered digit starts with a letter.
const std::string kLetterKey = QByteArray::fromHex("C7E0CBC9B0D78140").toStdString();

// Each round enciphers the result of the round before, and each byte becomes two hex characters,
// so the length doubles. Under the built-in key "12345" gives "6162636465" after one round and
// "66616662666366646665" after two.
QByteArray Enc(const std::string& text, const std::string& key, int times = 1)
{
    std::string value = text;
    for (int i = 0; i < times; ++i)
        value = EncryptStr(value, key);
    return QByteArray::fromStdString(value);
}

} // namespace

class tst_RepairRule : public QObject {
    Q_OBJECT

private slots:
    void isAllDigits_data();
    void isAllDigits();
    void fillToTen_data();
    void fillToTen();
    void judge_data();
    void judge();
};

void tst_RepairRule::isAllDigits_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("digits");
    QTest::newRow("digits") << QByteArray("0123456789") << true;
    QTest::newRow("blanks and controls around") << QByteArray("\t 42\r\n") << true;
    // The literal is split because a \x escape takes in every hex digit that follows it, so
    // "\x0042" would be one character. The length 3 is needed because the text would otherwise end
    // at its leading zero byte.
    QTest::newRow("zero byte around") << QByteArray("\x00" "42", 3) << true;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("blanks only") << QByteArray(" \t ") << false;
    QTest::newRow("inner blank") << QByteArray("12 34") << false;
    QTest::newRow("sign") << QByteArray("-12") << false;
    QTest::newRow("point") << QByteArray("1.2") << false;
    QTest::newRow("hex letter") << QByteArray("12A") << false;
    QTest::newRow("full-width digit") << QByteArray::fromHex("A3B1") << false;
    // Trimming at the edges must stop at the ASCII blanks and controls of the rows above; a byte
    // over 127 has to fail the test.
    QTest::newRow("byte 160 at the edge") << QByteArray("12\xA0") << false;
}

void tst_RepairRule::isAllDigits()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, digits);
    QCOMPARE(IsAllDigits(text.toStdString()), digits);
}

void tst_RepairRule::fillToTen_data()
{
    QTest::addColumn<QByteArray>("number");
    QTest::addColumn<QByteArray>("filled");
    QTest::newRow("three digits") << QByteArray("123") << QByteArray("0000000123");
    QTest::newRow("ten digits") << QByteArray("1234567890") << QByteArray("1234567890");
    // The fill only lengthens. Cutting to ten places would turn one card number into another.
    QTest::newRow("twelve digits not cut") << QByteArray("123456789012") << QByteArray("123456789012");
    // Empty input becomes ten zeros, a valid-looking number, so a caller has to rule out empty
    // text first. The "blanks only" row of the judgement expects exactly that.
    QTest::newRow("empty") << QByteArray() << QByteArray("0000000000");
}

void tst_RepairRule::fillToTen()
{
    QFETCH(QByteArray, number);
    QFETCH(QByteArray, filled);
    QCOMPARE(QByteArray::fromStdString(FillToTen(number.toStdString())), filled);
}

void tst_RepairRule::judge_data()
{
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<RepairWay>("way");
    QTest::addColumn<QByteArray>("cardNumber");

    const QByteArray builtIn = QByteArray::fromStdString(kBuiltInKey);
    const QByteArray letters = QByteArray::fromStdString(kLetterKey);
    const auto none = RepairWay::None;

    for (const auto& [name, key] : {std::pair{"built-in key", builtIn}, std::pair{"letter key", letters}}) {
        const std::string k = key.toStdString();
        // The key's name goes into each label so that the two passes of the loop give distinct row
        // names.
        auto row = [&](const char* what) -> QTestData& { return QTest::addRow("%s: %s", name, what); };
        row("plain, 3 digits") << QByteArray("123") << key << RepairWay::Encrypted << QByteArray("0000000123");
        row("plain, 10 digits") << QByteArray("9876543210") << key << RepairWay::Encrypted << QByteArray("9876543210");
        row("plain, 12 digits") << QByteArray("987654321012") << key << RepairWay::Encrypted << QByteArray("987654321012");
        // The blank is dropped before the fill: eight digits remain and get two zeros. Counting
        // the blank would give one zero too few.
        row("plain, blank then 8 digits") << QByteArray(" 98765432") << key << RepairWay::Encrypted << QByteArray("0098765432");
        row("plain, CHAR padding") << QByteArray("98765432    ") << key << RepairWay::Encrypted << QByteArray("0098765432");
        // No integer type holds this many digits, so the number has to stay text all the way
        // through.
        row("plain, several thousand digits") << QByteArray(5000, '7') << key << RepairWay::Encrypted << QByteArray(5000, '7');
        // Cipher text of ten or more digits needs no write, and the decision then carries an empty
        // card number.
        row("correct") << Enc("0000012345", k) << key << none << QByteArray();
        row("correct, 12 digits") << Enc("987654321012", k) << key << none << QByteArray();
        row("correct, CHAR padding") << Enc("0000012345", k) + "   " << key << none << QByteArray();
        row("correct, controls around") << "\t\r" + Enc("0000012345", k) + '\0' << key << none << QByteArray();
        row("short cipher text") << Enc("12345", k) << key << RepairWay::Padded << QByteArray("0000012345");
        row("short cipher text, lower case") << Enc("12345", k).toLower() << key << RepairWay::Padded << QByteArray("0000012345");
        // The deciphered text is ten characters long but holds only five digits, so the length has
        // to be measured after trimming.
        row("cipher of digits and blanks") << Enc("12345     ", k) << key << RepairWay::Padded << QByteArray("0000012345");
        // Ten digits are already there, yet the blank inside the cipher text still calls for a
        // rewrite; the way is Padded although no zero is added.
        row("cipher of blank-led 10 digits") << Enc(" 1234567890", k) << key << RepairWay::Padded << QByteArray("1234567890");
        row("inner blank") << QByteArray("123 456") << key << none << QByteArray();
        row("odd length, no digits") << QByteArray("ABC") << key << none << QByteArray();
        // The length is even, so only the G, which is no hex digit, rules this out as cipher text.
        row("bad pair") << QByteArray("4G41") << key << none << QByteArray();
        row("sign") << QByteArray("+123") << key << none << QByteArray();
        row("blanks only") << QByteArray("   ") << key << none << QByteArray();
        row("GBK text") << QByteArray::fromHex("CBCECCE5") << key << none << QByteArray();
    }

    // Only this key puts letters into the cipher text of digits, so only here does lower-casing
    // change the stored value.
    QTest::newRow("letter key: correct, lower case") << Enc("0000012345", kLetterKey).toLower() << letters << none << QByteArray();
    // Deciphering once gives cipher text again, and deciphering that gives "12345", which is then
    // filled to ten. This can be recognised because the inner cipher text contains letters and so
    // is no card number itself.
    QTest::newRow("letter key: enciphered twice") << Enc("12345", kLetterKey, 2) << letters << RepairWay::Decrypted << QByteArray("0000012345");
    QTest::newRow("letter key: 10 digits enciphered twice") << Enc("1234567890", kLetterKey, 2) << letters << RepairWay::Decrypted << QByteArray("1234567890");
    // Two layers are the most that are undone; a third leaves the value as it is.
    QTest::newRow("letter key: enciphered three times") << Enc("12345", kLetterKey, 3) << letters << none << QByteArray();
    // Under the built-in key these cannot be told from other forms; the readings below are accepted.
    QTest::newRow("built-in key: plain of 6x pairs reads as cipher") << QByteArray("6061626364") << builtIn << RepairWay::Padded << QByteArray("0000001234");
    // Deciphering once gives "60606060606162636465", twenty digits. Numbers longer than ten are
    // accepted, so this passes for a card number and the second layer goes unnoticed.
    QTest::newRow("built-in key: enciphered twice reads as correct") << Enc("0000012345", kBuiltInKey, 2) << builtIn << none << QByteArray();
}

void tst_RepairRule::judge()
{
    QFETCH(QByteArray, stored);
    QFETCH(QByteArray, key);
    QFETCH(RepairWay, way);
    QFETCH(QByteArray, cardNumber);

    const RepairDecision decision = JudgeStoredValue(stored.toStdString(), key.toStdString());
    QCOMPARE(decision.way, way);
    QCOMPARE(QByteArray::fromStdString(decision.cardNumber), cardNumber);

    // What a repair writes is itself judged correct, so a second pass writes nothing.
    if (way != RepairWay::None) {
        const std::string written = EncryptStr(decision.cardNumber, key.toStdString());
        QCOMPARE(JudgeStoredValue(written, key.toStdString()).way, RepairWay::None);
    }
}

QTEST_APPLESS_MAIN(tst_RepairRule)
#include "tst_RepairRule.moc"
