#include "Dialogs.h"
#include "Forms.h"
#include "RepairCases.h"
#include "TestDatabase.h"
#include "Unit1.h"

#include <QtTest>

#include <memory>

namespace {

QString SqlText(const QVariant& value)
{
    if (value.isNull())
        return QStringLiteral("NULL");
    // Hex through bytea: control characters and quotes reach the server untouched.
    return QStringLiteral("convert_from(decode('%1', 'hex'), 'UTF8')")
        .arg(QString::fromLatin1(value.toString().toUtf8().toHex()));
}

// A box as the hook saw it, with the window's state at that moment.
struct BoxSeen {
    TMessageBoxSeen box;
    bool hourglass;
    bool repairEnabled;
};

} // namespace

class tst_RepairPass : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void eachStoredValue_data();
    void eachStoredValue();
    void mixedTableAndSecondPass_data();
    void mixedTableAndSecondPass();
    void emptyTable();
    void keyBoundAsRead_data();
    void keyBoundAsRead();
    void rowsAreReadBeforeTheFirstWrite();
    void writesLandInTheRowRead_data();
    void writesLandInTheRowRead();
    void failedWriteStopsThePass_data();
    void failedWriteStopsThePass();

private:
    // Makes the member-card table afresh (everything else of the last test goes) with the cards
    // under keys 1, 2, ..., inserted last key first so only the select's ORDER BY gives key
    // order; then runs the extra statements; then records every update into card_writes.
    QString Fill(const QVariantList& cards, const QString& extra = {});
    // The same with the keys given (as SQL literals) and statements run before the rows go in.
    QString FillKeyed(const QList<QVariantList>& rows, const QString& before, const QString& extra = {});
    // Keys and cards as text, in key order.
    QList<QVariantList> Rows();
    int Writes();
    void UseKey(bool letters);
    void ConnectAndRepair();

    std::unique_ptr<TestDatabase> db;
    std::unique_ptr<TForm1> form;
    QList<BoxSeen> boxes;
};

void tst_RepairPass::initTestCase()
{
    int argc = 0;
    Application().Initialize(argc, nullptr);
    db = std::make_unique<TestDatabase>();
    QVERIFY2(db->Error().isEmpty(), qPrintable(db->Error()));
}

void tst_RepairPass::init()
{
    boxes.clear();
    SetMessageBoxHook([this](const TMessageBoxSeen& box) {
        boxes.append({box, QApplication::overrideCursor() != nullptr, form && form->btnXiuFu->isEnabled()});
    });
    UseKey(false);
    form = std::make_unique<TForm1>();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
}

void tst_RepairPass::cleanup()
{
    form.reset();
    SetMessageBoxHook(nullptr);
    UseKey(false);
}

QString tst_RepairPass::Fill(const QVariantList& cards, const QString& extra)
{
    QList<QVariantList> rows;
    for (qsizetype i = cards.size(); i > 0; --i)
        rows << QVariantList{QString::number(i), cards[i - 1]};
    return FillKeyed(rows, {}, extra);
}

QString tst_RepairPass::FillKeyed(const QList<QVariantList>& rows, const QString& before, const QString& extra)
{
    if (const QString error = db->Exec(QStringLiteral("DROP SCHEMA public CASCADE; CREATE SCHEMA public"));
        !error.isEmpty())
        return error;
    if (const QString error = db->ExecFile(QStringLiteral(BRAMLOW_CARD_SCHEMA)); !error.isEmpty())
        return error;
    QString sql = before;
    for (const QVariantList& row : rows)
        sql += QStringLiteral("INSERT INTO VIPCardMaster (VCM_ID, VCM_CardID) VALUES (%1, %2);")
                   .arg(row.value(0).toString(), SqlText(row.value(1)));
    sql += extra;
    sql += QStringLiteral(
        "CREATE TABLE card_writes (card_id text);"
        "CREATE FUNCTION record_card_write() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "INSERT INTO card_writes VALUES (NEW.VCM_ID::text); RETURN NEW; END $$;"
        "CREATE TRIGGER card_write AFTER UPDATE ON VIPCardMaster FOR EACH ROW EXECUTE FUNCTION record_card_write();");
    return db->Exec(sql);
}

QList<QVariantList> tst_RepairPass::Rows()
{
    QList<QVariantList> rows;
    const QString error = db->Select(
        QStringLiteral("SELECT VCM_ID::text AS id, VCM_CardID::text AS card FROM VIPCardMaster "
                       "ORDER BY VCM_ID, VCM_CardID"),
        rows);
    if (!error.isEmpty())
        qWarning("%s", qPrintable(error));
    return rows;
}

int tst_RepairPass::Writes()
{
    QList<QVariantList> rows;
    const QString error = db->Select(QStringLiteral("SELECT count(*) FROM card_writes"), rows);
    return error.isEmpty() ? rows.value(0).value(0).toInt() : -1;
}

void tst_RepairPass::UseKey(bool letters)
{
    if (letters)
        qputenv("BRAMLOW_CARD_KEY", kLetterKeySetting.toUtf8());
    else
        qunsetenv("BRAMLOW_CARD_KEY");
}

// As the connect button leaves the window; then one press of the repair button.
void tst_RepairPass::ConnectAndRepair()
{
    if (!form->acTervan->Connected()) {
        form->acTervan->SetConnectionString(db->ConnectionString());
        form->acTervan->SetConnected(true);
    }
    form->btnXiuFu->setEnabled(true);
    QTest::mouseClick(form->btnXiuFu, Qt::LeftButton);
}

void tst_RepairPass::eachStoredValue_data()
{
    AddStoredValueRows();
}

// One row, one pass, then a second pass that writes nothing.
void tst_RepairPass::eachStoredValue()
{
    QFETCH(bool, letterKey);
    QFETCH(QString, cardColumn);
    QFETCH(QVariant, stored);
    QFETCH(QVariant, expected);
    QFETCH(RepairWay, way);

    QString alter;
    if (!cardColumn.isEmpty())
        alter = QStringLiteral("ALTER TABLE VIPCardMaster ALTER COLUMN VCM_CardID TYPE %1;").arg(cardColumn);
    QCOMPARE(Fill({stored}, alter), QString());
    UseKey(letterKey);

    ConnectAndRepair();
    const bool selected = !stored.toString().isEmpty();
    QCOMPARE(form->qryVipMaster->RecordCount(), selected ? 1 : 0);
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].box.Kind, TMessageBoxKind::Message);
    QCOMPARE(boxes[0].box.Text,
             Summary(way == RepairWay::Encrypted, way == RepairWay::Decrypted, way == RepairWay::Padded));
    const QVariantList after = Rows().value(0);
    QCOMPARE(after.value(1).isNull(), expected.isNull());
    QCOMPARE(after.value(1).toString(), expected.toString());
    QCOMPARE(Writes(), way == RepairWay::None ? 0 : 1);

    ConnectAndRepair();
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(boxes[1].box.Text, Summary(0, 0, 0));
    QCOMPARE(Rows().value(0), after);
    QCOMPARE(Writes(), way == RepairWay::None ? 0 : 1);
}

void tst_RepairPass::mixedTableAndSecondPass_data()
{
    QTest::addColumn<bool>("letterKey");
    QTest::addColumn<QVariantList>("cards");
    QTest::addColumn<QStringList>("repaired");
    QTest::addColumn<QString>("summary");

    for (const bool letters : {false, true}) {
        const QByteArray key = letters ? kLetterKey : kBuiltInKey;
        const QString correct = Enc("0000012345", key);
        QVariantList cards{"123", correct, Enc("42", key), QVariant(), "4G41", "",
                           " 77 ", Enc("99999", key), "9876543210"};
        QStringList repaired{Enc("0000000123", key), correct, Enc("0000000042", key), QString(), "4G41", "",
                             Enc("0000000077", key), Enc("0000099999", key), Enc("9876543210", key)};
        QString summary = QStringLiteral("修复完成：共加密3条记录，解密0条记录，补零2条记录！");
        if (letters) {
            cards << Enc("7", key, 2);
            repaired << Enc("0000000007", key);
            summary = QStringLiteral("修复完成：共加密3条记录，解密1条记录，补零2条记录！");
        }
        QTest::addRow("%s", letters ? "letter key" : "built-in key") << letters << cards << repaired << summary;
    }
}

// Every row judged on its own value, counted once; the summary once the hourglass is gone;
// and a second pass right after the first writes nothing.
void tst_RepairPass::mixedTableAndSecondPass()
{
    QFETCH(bool, letterKey);
    QFETCH(QVariantList, cards);
    QFETCH(QStringList, repaired);
    QFETCH(QString, summary);

    QCOMPARE(Fill(cards), QString());
    UseKey(letterKey);
    ConnectAndRepair();

    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].box.Text, summary);
    QCOMPARE(boxes[0].box.Kind, TMessageBoxKind::Message);
    QCOMPARE(boxes[0].box.Icon, QMessageBox::NoIcon);
    QCOMPARE(boxes[0].box.Caption, QStringLiteral("tst_repairpass"));
    QVERIFY(!boxes[0].hourglass);
    QVERIFY(!boxes[0].repairEnabled);
    QVERIFY(form->btnXiuFu->isEnabled());
    QVERIFY(!QApplication::overrideCursor());

    QStringList after;
    for (const QVariantList& row : Rows())
        after << row.value(1).toString();
    QCOMPARE(after, repaired);
    const int writes = Writes();
    QCOMPARE(writes, letterKey ? 6 : 5);

    ConnectAndRepair();
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(boxes[1].box.Text, QStringLiteral("修复完成：共加密0条记录，解密0条记录，补零0条记录！"));
    QCOMPARE(Writes(), writes);
    QVERIFY(form->btnXiuFu->isEnabled());
}

void tst_RepairPass::emptyTable()
{
    QCOMPARE(Fill({}), QString());
    ConnectAndRepair();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].box.Text, QStringLiteral("修复完成：共加密0条记录，解密0条记录，补零0条记录！"));
    QVERIFY(form->btnXiuFu->isEnabled());
    QVERIFY(!QApplication::overrideCursor());
}

void tst_RepairPass::keyBoundAsRead_data()
{
    QTest::addColumn<QString>("keyColumn");
    QTest::addColumn<QStringList>("keys");

    // Past 32 bits: a key cut on the way would miss its row.
    QTest::newRow("bigint") << "bigint USING VCM_ID + 5000000000" << QStringList{"5000000001", "5000000002"};
    // Compared as numbers, "001" and "1" would be one key.
    QTest::newRow("varchar, leading zeros") << "varchar(10) USING CASE VCM_ID WHEN 1 THEN '001' ELSE '1' END"
                                            << QStringList{"001", "1"};
}

void tst_RepairPass::keyBoundAsRead()
{
    QFETCH(QString, keyColumn);
    QFETCH(QStringList, keys);

    const QString alter = QStringLiteral("ALTER TABLE VIPCardMaster ALTER COLUMN VCM_ID TYPE %1;").arg(keyColumn);
    QCOMPARE(Fill({"123", "456"}, alter), QString());
    ConnectAndRepair();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].box.Text, Summary(2, 0, 0));
    const QList<QVariantList> expected{{keys[0], Enc("0000000123", kBuiltInKey)},
                                       {keys[1], Enc("0000000456", kBuiltInKey)}};
    QCOMPARE(Rows(), expected);
    QCOMPARE(Writes(), 2);
}

// The first write deletes the second row and adds a fourth: the pass walks the rows it read,
// and counts the update it executed for the row that is gone.
void tst_RepairPass::rowsAreReadBeforeTheFirstWrite()
{
    const QString trigger = QStringLiteral(
        "CREATE FUNCTION reshuffle() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "IF NEW.VCM_ID = 1 THEN DELETE FROM VIPCardMaster WHERE VCM_ID = 2; "
        "INSERT INTO VIPCardMaster VALUES (4, '444'); END IF; RETURN NEW; END $$;"
        "CREATE TRIGGER reshuffle AFTER UPDATE ON VIPCardMaster FOR EACH ROW EXECUTE FUNCTION reshuffle();");
    QCOMPARE(Fill({"1", "2", "3"}, trigger), QString());
    ConnectAndRepair();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].box.Text, Summary(3, 0, 0));
    const QList<QVariantList> expected{
        {"1", Enc("0000000001", kBuiltInKey)}, {"3", Enc("0000000003", kBuiltInKey)}, {"4", "444"}};
    QCOMPARE(Rows(), expected);
    QCOMPARE(Writes(), 2);
}

void tst_RepairPass::writesLandInTheRowRead_data()
{
    QTest::addColumn<QString>("before");           // statements before the rows go in
    QTest::addColumn<QList<QVariantList>>("rows");  // key literal, stored value
    QTest::addColumn<QString>("extra");            // statements after the rows
    QTest::addColumn<QList<QVariantList>>("after"); // key text, card number, in key and card order
    QTest::addColumn<QString>("summary");
    QTest::addColumn<int>("writes");               // rows the server changed

    const auto enc = [](const char* number) { return Enc(QString::fromLatin1(number), kBuiltInKey); };
    const QString noKey = QStringLiteral("ALTER TABLE VIPCardMaster DROP CONSTRAINT vipcardmaster_pkey;");
    const QString keyType = QStringLiteral("ALTER TABLE VIPCardMaster ALTER COLUMN VCM_ID TYPE %1;");

    // As doubles the first two keys are one number, and so are the last two.
    QTest::newRow("numeric(20,0) keys past 2^53, close neighbours")
        << keyType.arg("numeric(20,0)")
        << QList<QVariantList>{{"12345678901234567000", enc("0000012345")},
                               {"12345678901234567891", "123"},
                               {"9007199254740992", enc("0000000042")},
                               {"9007199254740993", "77"}}
        << QString()
        << QList<QVariantList>{{"9007199254740992", enc("0000000042")},
                               {"9007199254740993", enc("0000000077")},
                               {"12345678901234567000", enc("0000012345")},
                               {"12345678901234567891", enc("0000000123")}}
        << Summary(2, 0, 0) << 2;
    // 1.10 as a double goes back as 1.1000000000000001 and matches no row.
    QTest::newRow("numeric(10,2) keys")
        << keyType.arg("numeric(10,2)")
        << QList<QVariantList>{{"1.10", "1"}, {"2.50", "2"}, {"3.05", "3"}}
        << QString()
        << QList<QVariantList>{{"1.10", enc("0000000001")}, {"2.50", enc("0000000002")}, {"3.05", enc("0000000003")}}
        << Summary(3, 0, 0) << 3;
    QTest::newRow("a key shared by rows of different values")
        << noKey
        << QList<QVariantList>{{"7", "456"}, {"7", enc("0000012345")}, {"7", "123"}, {"8", "8"}}
        << QString()
        << QList<QVariantList>{{"7", enc("0000000123")}, {"7", enc("0000000456")}, {"7", enc("0000012345")},
                               {"8", enc("0000000008")}}
        << Summary(3, 0, 0) << 3;
    // The first update repairs both rows; the second finds nothing left to change.
    QTest::newRow("a key shared by rows of the same value")
        << noKey << QList<QVariantList>{{"7", "55"}, {"7", "55"}} << QString()
        << QList<QVariantList>{{"7", enc("0000000055")}, {"7", enc("0000000055")}} << Summary(2, 0, 0) << 2;
    // Read with its padding, the value must still find its own row.
    QTest::newRow("CHAR(24) values under a shared key")
        << noKey + "ALTER TABLE VIPCardMaster ALTER COLUMN VCM_CardID TYPE char(24);"
        << QList<QVariantList>{{"7", "456"}, {"7", "123"}, {"7", enc("12345")}} << QString()
        << QList<QVariantList>{{"7", enc("0000000123")}, {"7", enc("0000000456")}, {"7", enc("0000012345")}}
        << Summary(2, 0, 1) << 3;
    // The front office writes row 3 while the pass is at row 1: row 3 keeps what was written.
    QTest::newRow("a row changed after the pass read it")
        << QString() << QList<QVariantList>{{"3", "3"}, {"2", "2"}, {"1", "1"}}
        << QStringLiteral("CREATE FUNCTION front_office() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
                          "IF NEW.VCM_ID = 1 AND OLD.VCM_CardID = '1' THEN "
                          "UPDATE VIPCardMaster SET VCM_CardID = '%1' WHERE VCM_ID = 3; END IF; RETURN NEW; END $$;"
                          "CREATE TRIGGER front_office AFTER UPDATE ON VIPCardMaster FOR EACH ROW "
                          "EXECUTE FUNCTION front_office();")
               .arg(enc("0000000777"))
        << QList<QVariantList>{{"1", enc("0000000001")}, {"2", enc("0000000002")}, {"3", enc("0000000777")}}
        << Summary(3, 0, 0) << 3;
}

// Each write changes the row that was read and nothing else; a second pass writes nothing.
void tst_RepairPass::writesLandInTheRowRead()
{
    QFETCH(QString, before);
    QFETCH(QList<QVariantList>, rows);
    QFETCH(QString, extra);
    QFETCH(QList<QVariantList>, after);
    QFETCH(QString, summary);
    QFETCH(int, writes);

    QCOMPARE(FillKeyed(rows, before, extra), QString());
    ConnectAndRepair();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].box.Text, summary);
    QCOMPARE(Rows(), after);
    QCOMPARE(Writes(), writes);

    ConnectAndRepair();
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(boxes[1].box.Text, Summary(0, 0, 0));
    QCOMPARE(Rows(), after);
    QCOMPARE(Writes(), writes);
}

void tst_RepairPass::failedWriteStopsThePass_data()
{
    QTest::addColumn<QString>("failure"); // what the server does on the write of key 3
    QTest::addColumn<QString>("driverSays");

    QTest::newRow("the server refuses the write")
        << "RAISE EXCEPTION 'card % is locked', NEW.VCM_ID" << "card 3 is locked";
    // pg_sleep takes the termination at once; the write never stands.
    QTest::newRow("the server ends the session")
        << "PERFORM pg_terminate_backend(pg_backend_pid()); PERFORM pg_sleep(30)" << "terminating connection";
}

// The rows before the failing one keep their new values, the rest their old ones; the error
// box instead of the summary, no hourglass over it, and the window goes on.
void tst_RepairPass::failedWriteStopsThePass()
{
    QFETCH(QString, failure);
    QFETCH(QString, driverSays);

    const QVariantList cards{"1", "2", "3", "4", "5"};
    const QString trigger = QStringLiteral(
        "CREATE FUNCTION fail_on_3() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN "
        "IF NEW.VCM_ID = 3 THEN %1; END IF; RETURN NEW; END $$;"
        "CREATE TRIGGER fail_on_3 BEFORE UPDATE ON VIPCardMaster FOR EACH ROW EXECUTE FUNCTION fail_on_3();");
    QCOMPARE(Fill(cards, trigger.arg(failure)), QString());

    ConnectAndRepair();
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].box.Kind, TMessageBoxKind::Error);
    QVERIFY2(boxes[0].box.Text.contains(driverSays), qPrintable(boxes[0].box.Text));
    QVERIFY(!boxes[0].hourglass);
    QVERIFY(!boxes[0].repairEnabled);
    QVERIFY(!QApplication::overrideCursor());
    QVERIFY(!form->btnXiuFu->isEnabled());
    const QList<QVariantList> stopped{{"1", Enc("0000000001", kBuiltInKey)},
                                      {"2", Enc("0000000002", kBuiltInKey)},
                                      {"3", "3"},
                                      {"4", "4"},
                                      {"5", "5"}};
    QCOMPARE(Rows(), stopped);
    QCOMPARE(Writes(), 2);

    form->PanelTest->show();
    form->edtYuanShiStr->setText(QStringLiteral("abc"));
    QTest::mouseClick(form->btnJiaMi, Qt::LeftButton);
    QCOMPARE(form->edtJiaMiStr->text(), QStringLiteral("313233"));

    // Connected again, the next pass takes up the rows the failed one left.
    QCOMPARE(db->Exec(QStringLiteral("DROP TRIGGER fail_on_3 ON VIPCardMaster")), QString());
    form->acTervan->SetConnected(false);
    ConnectAndRepair();
    QCOMPARE(boxes.size(), 2);
    QCOMPARE(boxes[1].box.Text, Summary(3, 0, 0));
    QCOMPARE(Writes(), 5);
}

QTEST_MAIN(tst_RepairPass)
#include "tst_RepairPass.moc"
