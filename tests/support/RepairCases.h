#pragma once

#include "NoCrypt.h"
#include "RepairRule.h"

#include <QByteArray>
#include <QString>
#include <QVariant>
#include <QtTest>

// The stored forms of a card number and what the repair pass makes of each, shared by the pass's
// tests against every database.

// "青松白云", the built-in key: its bytes fold to 0x50, so every digit enciphers to "6d".
inline const QByteArray kBuiltInKey = QByteArray::fromHex("C7E0CBC9B0D7D4C6");
// "青松白丂": folds to 0x83, so every enciphered digit starts with a letter.
inline const QByteArray kLetterKey = QByteArray::fromHex("C7E0CBC9B0D78140");
inline const QString kLetterKeySetting = QStringLiteral("青松白丂");

inline QString Enc(const QString& text, const QByteArray& key, int times = 1)
{
    std::string value = text.toStdString();
    for (int i = 0; i < times; ++i)
        value = EncryptStr(value, key.toStdString());
    return QString::fromStdString(value);
}

inline QString Summary(int encrypted, int decrypted, int padded)
{
    return QStringLiteral("修复完成：共加密%1条记录，解密%2条记录，补零%3条记录！")
        .arg(encrypted)
        .arg(decrypted)
        .arg(padded);
}

Q_DECLARE_METATYPE(RepairWay)

// Columns letterKey (bool), cardColumn (QString: empty for the table's own text column, else
// "char(24)"), stored and expected (QVariant: the value before and after one pass) and way
// (RepairWay: the counter it grows), one row for each stored form under both keys.
inline void AddStoredValueRows()
{
    QTest::addColumn<bool>("letterKey");
    QTest::addColumn<QString>("cardColumn"); // a type to change VCM_CardID to; empty keeps it
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QVariant>("expected");
    QTest::addColumn<RepairWay>("way");

    using enum RepairWay;
    const QString varchar;
    const QString fixed = QStringLiteral("char(24)");
    const QVariant null;
    const QString longDigits(2000, u'7');
    const QString longLetters(4000, u'A');

    for (const bool letters : {false, true}) {
        const QByteArray key = letters ? kLetterKey : kBuiltInKey;
        const auto enc = [&](const QString& text) { return QVariant(Enc(text, key)); };
        const auto row = [&](const char* what) -> QTestData& {
            return QTest::addRow("%s: %s", letters ? "letter key" : "built-in key", what) << letters;
        };
        const QVariant correct = enc("0000012345");
        const QString shortCipher = Enc("12345", key);
        // Left alone: stored and expected are the same.
        const auto same = [&](const char* what, const QVariant& value) -> QTestData& {
            return row(what) << varchar << value << value << None;
        };

        row("plain, 3 digits") << varchar << QVariant("123") << enc("0000000123") << Encrypted;
        row("plain, 10 digits") << varchar << QVariant("9876543210") << enc("9876543210") << Encrypted;
        row("plain, 12 digits, not cut") << varchar << QVariant("987654321012") << enc("987654321012") << Encrypted;
        row("plain, 2000 digits") << varchar << QVariant(longDigits) << enc(longDigits) << Encrypted;
        row("plain, odd length") << varchar << QVariant("12345") << correct << Encrypted;
        row("plain, blanks and controls around") << varchar << QVariant("\t 123\r\n") << enc("0000000123") << Encrypted;
        same("plain, control byte inside", "12\x01" "34");
        same("plain, blank inside", "12 34");
        same("correct form", correct);
        same("correct form, 12 digits", enc("987654321012"));
        same("correct form, controls around", "\x1f" + correct.toString() + "\r\n");
        row("short cipher text") << varchar << QVariant(shortCipher) << correct << Padded;
        row("short cipher text, blanks around") << varchar << QVariant("  " + shortCipher + "\t") << correct << Padded;
        row("short cipher text, lower case") << varchar << QVariant(shortCipher.toLower()) << correct << Padded;
        row("cipher text of digits and blanks") << varchar << enc("12345     ") << correct << Padded;
        row("cipher text of a blank and 10 digits") << varchar << enc(" 1234567890") << enc("1234567890") << Padded;
        same("odd length, letters", "ABC");
        same("bad pair", "4G41");
        same("sign", "+123");
        same("blanks only", "   ");
        same("4000 letters", longLetters);
        same("GBK text", "宋体12345");
        same("full-width digits", "１２３");
        same("a character GBK lacks", "12\U0001F600");
        same("NULL, not selected", null);
        same("empty, not selected", "");
        row("CHAR column: plain, 3 digits") << fixed << QVariant("123") << enc("0000000123") << Encrypted;
        row("CHAR column: correct form") << fixed << correct << correct << None;
        row("CHAR column: short cipher text") << fixed << QVariant(shortCipher) << correct << Padded;
    }

    const auto letters = [](const char* what) -> QTestData& {
        return QTest::addRow("letter key: %s", what) << true << QString();
    };
    const QString correct = Enc("0000012345", kLetterKey);
    letters("correct form, lower case") << QVariant(correct.toLower()) << QVariant(correct.toLower()) << None;
    letters("enciphered twice") << QVariant(Enc("12345", kLetterKey, 2)) << QVariant(correct) << Decrypted;
    letters("10 digits enciphered twice") << QVariant(Enc("1234567890", kLetterKey, 2))
                                          << QVariant(Enc("1234567890", kLetterKey)) << Decrypted;
    letters("enciphered three times") << QVariant(Enc("12345", kLetterKey, 3)) << QVariant(Enc("12345", kLetterKey, 3))
                                      << None;

    // Under the built-in key these cannot be told from other forms; these readings are accepted.
    const auto builtIn = [](const char* what) -> QTestData& {
        return QTest::addRow("built-in key: %s", what) << false << QString();
    };
    builtIn("plain of 6x pairs reads as a short cipher text") << QVariant("6061626364")
                                                              << QVariant(Enc("0000001234", kBuiltInKey)) << Padded;
    builtIn("enciphered twice reads as correct") << QVariant(Enc("0000012345", kBuiltInKey, 2))
                                                 << QVariant(Enc("0000012345", kBuiltInKey, 2)) << None;
}
