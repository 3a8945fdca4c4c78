#include "Settings.h"

#include "AnsiString.h"
#include "SysUtils.h"

#include <QtGlobal>

namespace {

const char kCardKeyVariable[] = "BRAMLOW_CARD_KEY";
const char kConnectionStringVariable[] = "BRAMLOW_CONNECTION_STRING";

// Stored card numbers can only be read back with the key that wrote them.
QString BuiltInCardKey() { return QStringLiteral("青松白云"); }

QString BuiltInConnectionString()
{
    return QStringLiteral("Provider=SQLOLEDB;Password=quillbarnfest;Persist Security Info=True;"
                          "User ID=sa;Initial Catalog=tervan;Data Source=.");
}

} // namespace

std::string CardKey()
{
    const QString key = qEnvironmentVariableIsSet(kCardKeyVariable)
                            ? qEnvironmentVariable(kCardKeyVariable)
                            : BuiltInCardKey();
    // An empty key enciphers every number to the empty text: refuse it rather than
    // let a repair pass write empty card numbers.
    if (key.isEmpty())
        throw Exception(std::string("The card key setting ") + kCardKeyVariable + " is empty");
    const auto bytes = ToAnsi(key);
    if (!bytes)
        throw Exception(std::string("The card key setting ") + kCardKeyVariable +
                        " holds a character that GBK cannot represent");
    return *bytes;
}

QString DefaultConnectionString()
{
    return qEnvironmentVariableIsSet(kConnectionStringVariable)
               ? qEnvironmentVariable(kConnectionStringVariable)
               : BuiltInConnectionString();
}
