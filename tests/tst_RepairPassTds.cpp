#include "DataLinkDialog.h"
#include "Dialogs.h"
#include "Forms.h"
#include "RepairCases.h"
#include "TdsTestServer.h"
#include "Unit1.h"

#include <QDialogButtonBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

using Layout = TdsTestServer::TableLayout;
using Row = TdsTestServer::Row;

// A box as the hook saw it, with the window's state at that moment.
struct BoxSeen {
    TMessageBoxSeen box;
    bool hourglass;
    bool repairEnabled;
};

bool IsUpdate(const TdsTestServer::Request& request)
{
    return request.sql.trimmed().startsWith(QStringLiteral("UPDATE"), Qt::CaseInsensitive) &&
           !request.procName.contains(QStringLiteral("unprepare")) &&
           request.procName != QStringLiteral("sp_prepare");
}

QString WithoutTrailingBlanks(QString text)
{
    while (text.endsWith(u' '))
        text.chop(1);
    return text;
}

Layout CardColumn(const QString& type, Layout layout = {})
{
    static const QRegularExpression pattern(QStringLiteral(R"(^(var)?char\((\d+)\)$)"));
    const auto match = pattern.match(type);
    layout.cardType = match.captured(1).isEmpty() ? TdsTestServer::CardType::Char : TdsTestServer::CardType::VarChar;
    layout.cardLength = match.captured(2).toInt();
    return layout;
}

QList<Row> Numbered(const QVariantList& cards, const QStringList& keys = {})
{
    QList<Row> rows;
    for (qsizetype i = 0; i < cards.size(); ++i) {
        Row row{keys.isEmpty() ? QString::number(i + 1) : keys[i], std::nullopt};
        if (!cards[i].isNull())
            row.card = cards[i].toString();
        rows << row;
    }
    return rows;
}

} // namespace

Q_DECLARE_METATYPE(TdsTestServer::KeyType)

char* toString(const TdsTestServer::Row& row)
{
    return QTest::toString(QStringLiteral("%1: %2").arg(row.key, row.card ? u'"' + *row.card + u'"' : QStringLiteral("NULL")));
}

// The repair pass through the window and the real FreeTDS driver, against the TDS test server
// in SQL Server's place.
class tst_RepairPassTds : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void eachStoredValue_data();
    void eachStoredValue();
    void mixedTableOverVersionsAndColumns_data();
    void mixedTableOverVersionsAndColumns();
    void numericKeyBeyondADouble();
    void writesLandInTheRowRead_data();
    void writesLandInTheRowRead();
    void serverErrorStopsThePass();
    void longGbkValueIsReadWhole();
    void oneRequestPerWrittenRow();

private:
    // Connects through the connect button (Cancel, so with the default string) when the
    // window is not connected; then one press of the repair button.
    void ConnectAndRepair();
    QList<TdsTestServer::Request> Updates() const;

    std::unique_ptr<TdsTestServer> server;
    std::unique_ptr<TForm1> form;
    QList<BoxSeen> boxes;
};

void tst_RepairPassTds::initTestCase()
{
    int argc = 0;
    Application().Initialize(argc, nullptr);
}

void tst_RepairPassTds::cleanupTestCase() { Application().Finalize(); }

void tst_RepairPassTds::init()
{
    server = std::make_unique<TdsTestServer>();
    QVERIFY2(server->Listen({QHostAddress::LocalHost}), qPrintable(server->ListenError()));
    qputenv("BRAMLOW_CONNECTION_STRING",
            QStringLiteral("Provider=SQLOLEDB;Password=quillbarnfest;Persist Security Info=True;User ID=sa;"
                           "Initial Catalog=tervan;Data Source=127.0.0.1,%1")
                .arg(server->Port())
                .toUtf8());
    qunsetenv("BRAMLOW_CARD_KEY");
    boxes.clear();
    SetMessageBoxHook([this](const TMessageBoxSeen& box) {
        boxes.append({box, QApplication::overrideCursor() != nullptr, form && form->btnXiuFu->isEnabled()});
    });
    SetDataLinkDialogHook([](TDataLinkDialog& dialog) {
        QTest::mouseClick(dialog.findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Cancel),
                          Qt::LeftButton);
    });
    form = std::make_unique<TForm1>();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
}

void tst_RepairPassTds::cleanup()
{
    form.reset();
    SetMessageBoxHook(nullptr);
    SetDataLinkDialogHook({});
    qunsetenv("BRAMLOW_CONNECTION_STRING");
    qunsetenv("BRAMLOW_CARD_KEY");
    // Whatever the drivers sent, the server understood it.
    const QStringList errors = server->Errors();
    server.reset();
    QVERIFY2(errors.isEmpty(), qPrintable(errors.join(u'\n')));
}

void tst_RepairPassTds::ConnectAndRepair()
{
    if (!form->acTervan->Connected()) {
        const qsizetype before = boxes.size();
        QTest::mouseClick(form->btnConnectDB, Qt::LeftButton);
        QVERIFY2(form->acTervan->Connected(), qPrintable(server->Errors().join(u'\n')));
        QCOMPARE(boxes.size(), before);
    }
    QTest::mouseClick(form->btnXiuFu, Qt::LeftButton);
}

QList<TdsTestServer::Request> tst_RepairPassTds::Updates() const
{
    QList<TdsTestServer::Request> updates;
    for (const auto& request : server->Requests())
        if (IsUpdate(request))
            updates << request;
    return updates;
}

void tst_RepairPassTds::eachStoredValue_data() { AddStoredValueRows(); }

// One row, one pass, then a second pass that sends no update.
void tst_RepairPassTds::eachStoredValue()
{
    QFETCH(bool, letterKey);
    QFETCH(QString, cardColumn);
    QFETCH(QVariant, stored);
    QFETCH(QVariant, expected);
    QFETCH(RepairWay, way);

    const Layout layout = CardColumn(cardColumn.isEmpty() ? QStringLiteral("varchar(8000)") : cardColumn);
    server->SetTable(layout, Numbered({stored}));
    if (letterKey)
        qputenv("BRAMLOW_CARD_KEY", kLetterKeySetting.toUtf8());

    ConnectAndRepair();
    // SQL Server compares without trailing blanks, so a value of blanks equals '' and is not selected.
    const bool selected = !WithoutTrailingBlanks(stored.toString()).isEmpty();
    QCOMPARE(form->qryVipMaster->RecordCount(), selected ? 1 : 0);
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].box.Kind, TMessageBoxKind::Message);
    QCOMPARE(boxes[0].box.Text,
             Summary(way == RepairWay::Encrypted, way == RepairWay::Decrypted, way == RepairWay::Padded));
    QCOMPARE(server->Rows().size(), 1);
    const std::optional<QString> after = server->Rows().at(0).card;
    QCOMPARE(!after.has_value(), expected.isNull());
    QCOMPARE(WithoutTrailingBlanks(after.value_or(QString())), WithoutTrailingBlanks(expected.toString()));
    const QList<TdsTestServer::Request> updates = Updates();
    QCOMPARE(updates.size(), way == RepairWay::None ? 0 : 1);
    for (const auto& update : updates)
        QCOMPARE(update.answer, QStringLiteral("updated 1"));

    ConnectAndRepair();
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(boxes[1].box.Text, Summary(0, 0, 0));
    QCOMPARE(server->Rows().at(0).card, after);
    QCOMPARE(Updates().size(), updates.size());
}

void tst_RepairPassTds::mixedTableOverVersionsAndColumns_data()
{
    QTest::addColumn<int>("tdsMinor");
    QTest::addColumn<TdsTestServer::KeyType>("keyType");
    QTest::addColumn<int>("precision");
    QTest::addColumn<int>("scale");
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("cardColumn");

    using enum TdsTestServer::KeyType;
    const QStringList small{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"};
    // Past 32 bits: a key cut on the way would miss its row.
    QStringList big;
    for (int i = 1; i <= 10; ++i)
        big << QString::number(5000000000LL + i);
    // Compared by value: the key comes back as the number it is, not as its text.
    QStringList fractions;
    for (int i = 1; i <= 10; ++i)
        fractions << QStringLiteral("%1.25").arg(1000 + i);
    for (int minor = 1; minor <= 4; ++minor)
        for (const QString& column : {QStringLiteral("varchar(50)"), QStringLiteral("char(24)")}) {
            const auto row = [&](const char* key) -> QTestData& {
                return QTest::addRow("TDS 7.%d, %s key, %s", minor, key, qPrintable(column)) << minor;
            };
            row("int") << Int << 0 << 0 << small << column;
            row("bigint") << BigInt << 0 << 0 << big << column;
            row("numeric(12,2)") << Numeric << 12 << 2 << fractions << column;
        }
}

// Every row of a mixed table judged on its own value under each TDS version the server may
// name, each key and card column type; the second pass right after sends no update.
void tst_RepairPassTds::mixedTableOverVersionsAndColumns()
{
    QFETCH(int, tdsMinor);
    QFETCH(TdsTestServer::KeyType, keyType);
    QFETCH(int, precision);
    QFETCH(int, scale);
    QFETCH(QStringList, keys);
    QFETCH(QString, cardColumn);

    const QByteArray key = kLetterKey;
    qputenv("BRAMLOW_CARD_KEY", kLetterKeySetting.toUtf8());
    const QString correct = Enc("0000012345", key);
    const QVariantList cards{"123", correct, Enc("42", key), QVariant(), "4G41", "",
                             " 77 ", Enc("99999", key), "9876543210", Enc("7", key, 2)};
    const QList<std::optional<QString>> repaired{
        Enc("0000000123", key), correct, Enc("0000000042", key), std::nullopt, "4G41", "",
        Enc("0000000077", key), Enc("0000099999", key), Enc("9876543210", key), Enc("0000000007", key)};
    Layout layout = CardColumn(cardColumn);
    layout.keyType = keyType;
    layout.keyPrecision = precision;
    layout.keyScale = scale;
    server->SetTdsVersion(TdsTestServer::TdsVersion(tdsMinor));
    server->SetTable(layout, Numbered(cards, keys));

    ConnectAndRepair();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].box.Text, QStringLiteral("修复完成：共加密3条记录，解密1条记录，补零2条记录！"));
    QVERIFY(!boxes[0].hourglass);
    QVERIFY(!boxes[0].repairEnabled);
    QVERIFY(form->btnXiuFu->isEnabled());

    const QList<Row> rows = server->Rows();
    QCOMPARE(rows.size(), keys.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        QCOMPARE(rows[i].key, keys[i]);
        QCOMPARE(rows[i].card.has_value(), repaired[i].has_value());
        QCOMPARE(WithoutTrailingBlanks(rows[i].card.value_or(QString())), repaired[i].value_or(QString()));
    }
    // Each update found its one row by the key as read.
    const QList<TdsTestServer::Request> updates = Updates();
    QCOMPARE(updates.size(), 6);
    for (const auto& update : updates)
        QCOMPARE(update.answer, QStringLiteral("updated 1"));

    // The client speaks the version the server acknowledged: request headers from 7.2 on.
    const QList<TdsTestServer::Request> requests = server->Requests();
    for (const auto& request : requests)
        if (request.kind == TdsTestServer::RequestKind::SqlBatch || request.kind == TdsTestServer::RequestKind::Rpc)
            QCOMPARE(request.allHeaders, tdsMinor >= 2);

    ConnectAndRepair();
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(boxes[1].box.Text, Summary(0, 0, 0));
    QCOMPARE(Updates().size(), updates.size());
    QCOMPARE(server->Rows(), rows);
}

// Keys of numeric(18,0) that a double cannot tell apart: each update must find its own row.
void tst_RepairPassTds::numericKeyBeyondADouble()
{
    Layout layout;
    layout.keyType = TdsTestServer::KeyType::Numeric;
    const QStringList keys{"9007199254740992", "9007199254740993"};
    server->SetTable(layout, Numbered({"11", "22"}, keys));

    ConnectAndRepair();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].box.Text, Summary(2, 0, 0));
    const QList<TdsTestServer::Request> updates = Updates();
    QCOMPARE(updates.size(), 2);
    const QList<Row> expected{{keys[0], Enc("0000000011", kBuiltInKey)}, {keys[1], Enc("0000000022", kBuiltInKey)}};
    QCOMPARE(server->Rows(), expected);
    for (const auto& update : updates)
        QCOMPARE(update.answer, QStringLiteral("updated 1"));
}

void tst_RepairPassTds::writesLandInTheRowRead_data()
{
    QTest::addColumn<QString>("cardColumn");
    QTest::addColumn<QList<Row>>("rows");
    QTest::addColumn<QList<Row>>("changedAfterSelect"); // at most one
    QTest::addColumn<QList<Row>>("after");               // in key and card order
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QStringList>("answers");            // of the updates, in order

    const auto enc = [](const char* number) { return Enc(QString::fromLatin1(number), kBuiltInKey); };
    const QString varchar = QStringLiteral("varchar(50)");
    QTest::newRow("a key shared by rows of different values")
        << varchar << QList<Row>{{"7", "456"}, {"7", enc("0000012345")}, {"7", "123"}, {"8", "8"}} << QList<Row>{}
        << QList<Row>{{"7", enc("0000000123")}, {"7", enc("0000000456")}, {"7", enc("0000012345")}, {"8", enc("0000000008")}}
        << Summary(3, 0, 0) << QStringList{"updated 1", "updated 1", "updated 1"};
    // The first update repairs both rows; the second finds nothing left to change.
    QTest::newRow("a key shared by rows of the same value")
        << varchar << QList<Row>{{"7", "55"}, {"7", "55"}} << QList<Row>{}
        << QList<Row>{{"7", enc("0000000055")}, {"7", enc("0000000055")}} << Summary(2, 0, 0)
        << QStringList{"updated 2", "updated 0"};
    // Read with its padding, the value still finds its own row.
    QTest::newRow("char(24) values under a shared key")
        << QStringLiteral("char(24)") << QList<Row>{{"7", "456"}, {"7", "123"}, {"7", enc("12345")}} << QList<Row>{}
        << QList<Row>{{"7", enc("0000000123")}, {"7", enc("0000000456")}, {"7", enc("0000012345")}}
        << Summary(2, 0, 1) << QStringList{"updated 1", "updated 1", "updated 1"};
    // Another program writes row 3 after the pass read it: row 3 keeps what was written.
    QTest::newRow("a row changed after the pass read it")
        << varchar << QList<Row>{{"1", "1"}, {"2", "2"}, {"3", "3"}} << QList<Row>{{"3", enc("0000000777")}}
        << QList<Row>{{"1", enc("0000000001")}, {"2", enc("0000000002")}, {"3", enc("0000000777")}}
        << Summary(3, 0, 0) << QStringList{"updated 1", "updated 1", "updated 0"};
}

// Each update changes the rows holding the key and the stored value as read, and no other.
void tst_RepairPassTds::writesLandInTheRowRead()
{
    QFETCH(QString, cardColumn);
    QFETCH(QList<Row>, rows);
    QFETCH(QList<Row>, changedAfterSelect);
    QFETCH(QList<Row>, after);
    QFETCH(QString, summary);
    QFETCH(QStringList, answers);

    server->SetTable(CardColumn(cardColumn), rows);
    for (const Row& change : changedAfterSelect)
        server->ChangeCardAfterSelect(change.key, *change.card);
    ConnectAndRepair();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].box.Text, summary);

    const auto sortedRows = [this] {
        QList<Row> rows = server->Rows();
        for (Row& row : rows)
            row.card = WithoutTrailingBlanks(row.card.value_or(QString()));
        std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
            return std::pair(a.key.toLongLong(), *a.card) < std::pair(b.key.toLongLong(), *b.card);
        });
        return rows;
    };
    QCOMPARE(sortedRows(), after);
    QStringList answered;
    for (const auto& update : Updates())
        answered << update.answer;
    QCOMPARE(answered, answers);

    ConnectAndRepair();
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(boxes[1].box.Text, Summary(0, 0, 0));
    QCOMPARE(sortedRows(), after);
    QCOMPARE(Updates().size(), answers.size());
}

// The server refuses the write of key 3: the error box instead of the summary, the rows before
// keep their new values, the rows after are never written; the window goes on.
void tst_RepairPassTds::serverErrorStopsThePass()
{
    server->SetTable({}, Numbered({"1", "2", "3", "4", "5"}));
    server->FailUpdateOfKey(QStringLiteral("3"), 547, QStringLiteral("card 3 is locked by the membership system"));

    ConnectAndRepair();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].box.Kind, TMessageBoxKind::Error);
    QVERIFY2(boxes[0].box.Text.contains(QStringLiteral("card 3 is locked")), qPrintable(boxes[0].box.Text));
    QVERIFY(!boxes[0].hourglass);
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY(!form->btnXiuFu->isEnabled());

    const QList<Row> stopped{{"1", Enc("0000000001", kBuiltInKey)},
                             {"2", Enc("0000000002", kBuiltInKey)},
                             {"3", "3"},
                             {"4", "4"},
                             {"5", "5"}};
    QCOMPARE(server->Rows(), stopped);
    const QList<TdsTestServer::Request> updates = Updates();
    QCOMPARE(updates.size(), 3);
    QVERIFY2(updates[2].answer.startsWith(QStringLiteral("error 547")), qPrintable(updates[2].answer));

    form->PanelTest->show();
    form->edtYuanShiStr->setText(QStringLiteral("abc"));
    QTest::mouseClick(form->btnJiaMi, Qt::LeftButton);
    QCOMPARE(form->edtJiaMiStr->text(), QStringLiteral("313233"));

    // Connected again, the next pass takes up the rows the failed one left.
    ConnectAndRepair(); // the button is disabled: nothing happens
    QCOMPARE(boxes.size(), 1);
    form->acTervan->SetConnected(false);
    ConnectAndRepair();
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(boxes[1].box.Text, Summary(3, 0, 0));
}

// 25 Chinese characters fill a varchar(50) in GBK; their UTF-8 form is 75 bytes.
void tst_RepairPassTds::longGbkValueIsReadWhole()
{
    const QString chinese = QStringLiteral("会员卡号码修复工具测试用的二十五个汉字正好填满五十");
    QCOMPARE(chinese.size(), 25);
    server->SetTable(CardColumn(QStringLiteral("varchar(50)")), Numbered({"123", chinese}));

    ConnectAndRepair();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].box.Text, Summary(1, 0, 0));
    QCOMPARE(server->Rows().size(), 2);
    QCOMPARE(server->Rows().at(1).card, std::optional<QString>(chinese));
    // The query stays on its last row after the pass.
    QCOMPARE(form->qryVipMaster->RecordCount(), 2);
    QCOMPARE(form->qryVipMaster->FieldAsString(QStringLiteral("VCM_CardID")), chinese);
}

// A pass writing 20 rows costs as many requests more than one writing 5 as it writes more rows.
void tst_RepairPassTds::oneRequestPerWrittenRow()
{
    const auto plain = [](int count, int first) {
        QVariantList cards;
        QStringList keys;
        for (int i = 0; i < count; ++i) {
            cards << QString::number(first + i);
            keys << QString::number(first + i);
        }
        return Numbered(cards, keys);
    };
    server->SetTable({}, plain(5, 1));
    ConnectAndRepair();
    const QStringList few = server->KindsAfterSelect();
    server->SetTable({}, plain(20, 100));
    ConnectAndRepair();
    const QStringList many = server->KindsAfterSelect();
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(boxes[1].box.Text, Summary(20, 0, 0));
    qInfo("requests after the select, 5 rows written: %s", qPrintable(few.join(u' ')));
    qInfo("requests after the select, 20 rows written: %s", qPrintable(many.join(u' ')));
    QCOMPARE(many.size() - few.size(), 15);
}

QTEST_APPLESS_MAIN(tst_RepairPassTds)
#include "tst_RepairPassTds.moc"
