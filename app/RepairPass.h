#pragma once

#include "RepairRule.h"

#include <QString>

#include <string>

class TADOConnection;
class TADOQuery;

// The pass's two statements: every non-empty card number in key order, and one row's rewrite.
extern const QString kSelectCards;
extern const QString kUpdateCard;

// Counts of one pass: update statements executed in each way.
struct RepairCounts {
    int EncryptedCount = 0;
    int DecryptedCount = 0;
    int PaddedCount = 0;
};

// What one stored value, as read, is rewritten to; way None when the row stays as it is.
struct RepairWrite {
    RepairWay way = RepairWay::None;
    QString cipherText;
};

RepairWrite RepairOf(const QString& stored, const std::string& key);

// Reads every non-empty card number, rewrites each wrong form into the card cipher text
// of its number and counts the writes. Database failures leave as EDatabaseError; the
// writes made before stay, since each stands on its own.
RepairCounts RepairCardNumbers(TADOQuery& query, TADOConnection& connection, const std::string& key);

// "修复完成：共加密3条记录，解密0条记录，补零2条记录！"
QString RepairSummary(const RepairCounts& counts);
