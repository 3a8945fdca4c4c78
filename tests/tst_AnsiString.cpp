#include "AnsiString.h"

#include <QtTest>

class tst_AnsiString : public QObject {
    Q_OBJECT

private slots:
    void fromAnsi_data();
    void fromAnsi();
};

void tst_AnsiString::fromAnsi_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("ASCII") << QByteArray("ab 1") << "ab 1";
    QTest::newRow("CJK pairs") << QByteArray("\xCB\xCE\xCC\xE5") << "宋体";
    QTest::newRow("lone lead byte at the end") << QByteArray("1\xB0") << QStringLiteral("1\uFFFD");
    QTest::newRow("lead byte before a blank") << QByteArray("\xB0 ") << QStringLiteral("\uFFFD ");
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
