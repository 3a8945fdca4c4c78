#include "RepairPass.h"

#include "ADODB.h"
#include "AnsiString.h"
#include "NoCrypt.h"

const QString kSelectCards = QStringLiteral(
    " select VCM_ID,VCM_CardID from VIPCardMaster Where ISNULL(VCM_CardID,'')<>'' ORDER BY VCM_ID");
const QString kUpdateCard =
    QStringLiteral("UPDATE VIPCardMaster SET VCM_CardID = ? WHERE VCM_ID = ? AND VCM_CardID = ?");

namespace {

void Count(RepairCounts& counts, RepairWay way)
{
    switch (way) {
    case RepairWay::Encrypted: ++counts.EncryptedCount; break;
    case RepairWay::Decrypted: ++counts.DecryptedCount; break;
    case RepairWay::Padded: ++counts.PaddedCount; break;
    case RepairWay::None: break;
    }
}

} // namespace

RepairWrite RepairOf(const QString& stored, const std::string& key)
{
    // A value GBK cannot hold is no card number and does not decrypt.
    const auto bytes = ToAnsi(stored);
    if (!bytes)
        return {};
    const RepairDecision decision = JudgeStoredValue(*bytes, key);
    if (decision.way == RepairWay::None)
        return {};
    const std::string cipher = EncryptStr(decision.cardNumber, key);
    return {decision.way, QString::fromLatin1(cipher.data(), qsizetype(cipher.size()))};
}

RepairCounts RepairCardNumbers(TADOQuery& query, TADOConnection& connection, const std::string& key)
{
    RepairCounts counts;
    query.SetSQL(kSelectCards);
    query.Open();
    TADOCommand update(connection, kUpdateCard);
    for (; !query.Eof(); query.Next()) {
        const RepairWrite write = RepairOf(query.FieldAsString(QStringLiteral("VCM_CardID")), key);
        if (write.way == RepairWay::None)
            continue;
        // Only the row that was read, as long as it still holds what was read: key and value go
        // back with the types they were read with, so the server compares them exactly.
        update.Execute({TADOParameter(write.cipherText), query.FieldAsParameter(QStringLiteral("VCM_ID")),
                        query.FieldAsParameter(QStringLiteral("VCM_CardID"))});
        Count(counts, write.way);
    }
    return counts;
}

QString RepairSummary(const RepairCounts& counts)
{
    return QStringLiteral("修复完成：共加密%1条记录，解密%2条记录，补零%3条记录！")
        .arg(counts.EncryptedCount)
        .arg(counts.DecryptedCount)
        .arg(counts.PaddedCount);
}
