#include "ConnectionString.h"

#include <QStringList>

#include <algorithm>

namespace {

const char kFormatError[] =
    "Format of the initialization string does not conform to the OLE DB syntax.";
const char kProviderNotFound[] = "Provider cannot be found. It may not be properly installed.";
const char kFreeTdsValue[] = "A connection string value that needs quoting holds a \"}\", "
                             "which the FreeTDS driver cannot read.";
const char kOdbcKeyword[] =
    "A keyword of the ODBC connection string is empty or holds one of the characters []{}(),;?*=!@.";
const char kDsnWithDotDsn[] = "A connection string that holds \".dsn\" can name an ODBC driver, "
                              "not an ODBC data source.";
const char kCatalogValue[] =
    "The initial catalog holds a \";\" or blanks that cannot be passed to the ODBC driver.";

// ADO's ConnectionTimeout.
constexpr int kDefaultLoginTimeoutSeconds = 15;

// TDS 7.4 is what SQL Server 2012 and later speak; older servers answer with their own version.
const char kTdsVersion[] = "7.4";

bool SameKeyword(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

qsizetype IndexOf(const ConnectionProperties& properties, const QString& keyword)
{
    for (qsizetype i = 0; i < properties.size(); ++i)
        if (SameKeyword(properties[i].keyword, keyword))
            return i;
    return -1;
}

// Keywords that are OLE DB or ADO settings, never ODBC attributes.
bool IsOleDbKeyword(const QString& keyword)
{
    static const QStringList keywords = {
        "Provider", "Data Source", "User ID", "Password", "Extended Properties",
        "Persist Security Info", "Initial Catalog", "Connect Timeout", "Integrated Security",
        "Prompt", "Mode", "Location", "Locale Identifier", "OLE DB Services", "Window Handle",
        "General Timeout",
    };
    return keywords.contains(keyword, Qt::CaseInsensitive);
}

bool IsTrustedLogin(const QString& value)
{
    const QString v = value.trimmed();
    return SameKeyword(v, "SSPI") || SameKeyword(v, "true") || SameKeyword(v, "yes");
}

bool IsValidOdbcKeyword(const QString& keyword)
{
    if (keyword.isEmpty())
        return false;
    for (const QChar c : keyword)
        if (QStringView(u"[]{}(),;?*=!@").contains(c))
            return false;
    return true;
}

// Braces only where a ";" or a leading "{" needs them (and around a driver's name, by custom),
// as the driver manager reads them: drivers differ in which other values they take out of
// braces (the PostgreSQL driver does so for the password alone). Inside, "}" is doubled.
// FreeTDS (1.3) ends a braced value at the first "};" and knows no "}}", so for it a braced
// value must hold no "}" at all: the two parsers would part ways. nullopt then.
std::optional<QString> QuotedValue(const QString& keyword, const QString& value, bool freeTds)
{
    const bool braces = value.contains(u';') || value.startsWith(u'{') ||
                        (SameKeyword(keyword, "DRIVER") && !value.isEmpty());
    if (!braces)
        return value;
    if (freeTds) {
        if (value.contains(u'}'))
            return std::nullopt;
        return u'{' + value + u'}';
    }
    QString doubled = value;
    doubled.replace(u'}', QStringLiteral("}}"));
    return u'{' + doubled + u'}';
}

struct OdbcText {
    QString text;
    QString error;
};

OdbcText JoinOdbc(const ConnectionProperties& pairs, bool freeTds)
{
    QStringList parts;
    bool lastBraced = false;
    for (const auto& pair : pairs) {
        const QString keyword = pair.keyword.trimmed();
        if (!IsValidOdbcKeyword(keyword))
            return {{}, kOdbcKeyword};
        const auto value = QuotedValue(keyword, pair.value, freeTds);
        if (!value)
            return {{}, kFreeTdsValue};
        lastBraced = *value != pair.value;
        parts << keyword + u'=' + *value;
    }
    QString text = parts.join(u';');
    // FreeTDS keeps the closing brace of a braced value that ends the string.
    if (freeTds && lastBraced)
        text += u';';
    return {text, {}};
}

bool NamesFreeTdsDriver(const ConnectionProperties& pairs)
{
    for (const auto& pair : pairs)
        if (SameKeyword(pair.keyword.trimmed(), "DRIVER") &&
            (pair.value.contains("freetds", Qt::CaseInsensitive) ||
             pair.value.contains("tdsodbc", Qt::CaseInsensitive)))
            return true;
    return false;
}

// The port a server listens on when nothing else is said.
const char kDefaultSqlServerPort[] = "1433";

OdbcText SqlServerOdbcString(const ConnectionProperties& properties)
{
    // Data Source: host, "host,port" or "host\instance"; "." and "(local)" are this machine.
    QString host = PropertyValue(properties, "Data Source").trimmed();
    QString port;
    QString instance;
    if (const qsizetype comma = host.indexOf(u','); comma >= 0) {
        port = host.mid(comma + 1).trimmed();
        host = host.left(comma).trimmed();
    }
    if (const qsizetype slash = host.indexOf(u'\\'); slash >= 0) {
        instance = host.mid(slash + 1).trimmed();
        host = host.left(slash).trimmed();
    }
    if (host.isEmpty() || host == u"." || SameKeyword(host, "(local)"))
        host = QStringLiteral("localhost");
    // A named instance without a port is looked up through the SQL Server Browser (UDP 1434),
    // which FreeTDS does for "host\instance" and no Port. Otherwise the port must be given:
    // with a TDS version named and no port, FreeTDS has none and gives up before connecting.
    ConnectionProperties pairs = {{"DRIVER", "FreeTDS"}}; // as /etc/odbcinst.ini registers it
    if (!instance.isEmpty() && port.isEmpty()) {
        pairs.append(ConnectionProperty{"Server", host + u'\\' + instance});
    } else {
        pairs.append(ConnectionProperty{"Server", host});
        pairs.append(ConnectionProperty{"Port", port.isEmpty() ? kDefaultSqlServerPort : port});
    }
    if (const QString database = PropertyValue(properties, "Initial Catalog"); !database.isEmpty())
        pairs.append(ConnectionProperty{"Database", database});
    const QString user = PropertyValue(properties, "User ID");
    const QString password = PropertyValue(properties, "Password");
    // FreeTDS's trusted login is Kerberos and ignores any user; a domain user with a password
    // instead makes it log in with NTLM, which needs no ticket.
    const bool domainLogin = user.contains(u'\\') && !password.isEmpty();
    if (IsTrustedLogin(PropertyValue(properties, "Integrated Security")) && !domainLogin) {
        pairs.append(ConnectionProperty{"Trusted_Connection", "Yes"});
    } else {
        if (HasProperty(properties, "User ID"))
            pairs.append(ConnectionProperty{"UID", user});
        if (HasProperty(properties, "Password"))
            pairs.append(ConnectionProperty{"PWD", password});
    }
    if (HasProperty(properties, "Application Name"))
        pairs.append(ConnectionProperty{"APP", PropertyValue(properties, "Application Name")});
    pairs.append(ConnectionProperty{"TDS_Version", kTdsVersion});
    pairs.append(ConnectionProperty{"ClientCharset", "UTF-8"});
    return JoinOdbc(pairs, true);
}

void ReplaceOdbcPair(ConnectionProperties& pairs, const QString& keyword, const QString& value,
                     bool atFront)
{
    const bool present = std::any_of(pairs.cbegin(), pairs.cend(), [&](const auto& pair) {
        return SameKeyword(pair.keyword.trimmed(), keyword);
    });
    if (present) {
        for (auto& pair : pairs)
            if (SameKeyword(pair.keyword.trimmed(), keyword))
                pair.value = value;
    } else if (atFront) {
        pairs.prepend(ConnectionProperty{keyword, value});
    } else {
        pairs.append(ConnectionProperty{keyword, value});
    }
}

// A keyword of the ODBC provider's own string may carry its value in ODBC's braces.
QString OdbcValue(const QString& value)
{
    if (value.startsWith(u'{')) {
        const auto pairs = ParseOdbcConnectionString(QStringLiteral("K=") + value);
        if (pairs && pairs->size() == 1)
            return pairs->front().value;
    }
    return value;
}

OdbcText OdbcProviderString(const ConnectionProperties& properties)
{
    ConnectionProperties pairs;
    if (HasProperty(properties, "Extended Properties")) {
        const auto parsed = ParseOdbcConnectionString(PropertyValue(properties, "Extended Properties"));
        if (!parsed)
            return {{}, kFormatError};
        pairs = *parsed;
    } else {
        for (const auto& property : properties)
            if (!IsOleDbKeyword(property.keyword))
                pairs.append(ConnectionProperty{property.keyword, OdbcValue(property.value)});
    }
    // The provider's own settings win over the same attributes in the ODBC string.
    if (const QString dsn = PropertyValue(properties, "Data Source"); !dsn.isEmpty())
        ReplaceOdbcPair(pairs, "DSN", dsn, true);
    if (const QString user = PropertyValue(properties, "User ID"); !user.isEmpty())
        ReplaceOdbcPair(pairs, "UID", user, false);
    if (const QString password = PropertyValue(properties, "Password"); !password.isEmpty())
        ReplaceOdbcPair(pairs, "PWD", password, false);
    return JoinOdbc(pairs, NamesFreeTdsDriver(pairs));
}

// QODBC builds its own string from the database name: "FILEDSN=" + name when the name holds
// ".dsn", the name itself when it holds "DRIVER=" or "SERVER=", else "DSN=" + name. This gives
// the name that makes that string come out as connectString, or sets error.
QString QtOdbcDatabaseName(const QString& connectString, QString& error)
{
    if (connectString.contains(".dsn", Qt::CaseInsensitive)) {
        // "FILEDSN=;" followed by the string: an empty file DSN, which the driver manager
        // skips, but which also makes it skip any DSN.
        const auto pairs = ParseOdbcConnectionString(connectString);
        const bool namesDsn = pairs && std::any_of(pairs->cbegin(), pairs->cend(), [](const auto& p) {
            return SameKeyword(p.keyword.trimmed(), "DSN");
        });
        if (namesDsn) {
            error = kDsnWithDotDsn;
            return {};
        }
        return u';' + connectString;
    }
    if (connectString.contains("DRIVER=", Qt::CaseInsensitive) ||
        connectString.contains("SERVER=", Qt::CaseInsensitive))
        return connectString;
    if (connectString.startsWith("DSN=", Qt::CaseInsensitive))
        return connectString.mid(4);
    // "DSN=;" followed by the string: the driver manager takes a later DSN over the empty one.
    return u';' + connectString;
}

// A value after its opening quote or brace, up to the closing one (doubled, it stands for
// itself); only blanks may follow before the next ";". nullopt when it never closes.
std::optional<QString> ReadEnclosedValue(const QString& text, qsizetype& pos, QChar close)
{
    const qsizetype n = text.size();
    QString value;
    for (;;) {
        if (pos >= n)
            return std::nullopt;
        if (text[pos] == close) {
            if (pos + 1 < n && text[pos + 1] == close) {
                value += close;
                pos += 2;
                continue;
            }
            ++pos;
            break;
        }
        value += text[pos++];
    }
    while (pos < n && text[pos].isSpace())
        ++pos;
    if (pos < n && text[pos] != u';')
        return std::nullopt;
    return value;
}

// A value up to the next ";" or the end.
QString ReadPlainValue(const QString& text, qsizetype& pos)
{
    qsizetype end = text.indexOf(u';', pos);
    if (end < 0)
        end = text.size();
    const QString value = text.mid(pos, end - pos);
    pos = end;
    return value;
}

} // namespace

std::optional<ConnectionProperties> ParseConnectionString(const QString& text)
{
    ConnectionProperties properties;
    const qsizetype n = text.size();
    qsizetype pos = 0;
    for (;;) {
        while (pos < n && (text[pos] == u';' || text[pos].isSpace()))
            ++pos;
        if (pos >= n)
            break;

        QString keyword;
        for (;;) {
            if (pos >= n || text[pos] == u';')
                return std::nullopt;
            if (text[pos] == u'=') {
                if (pos + 1 < n && text[pos + 1] == u'=') {
                    keyword += u'=';
                    pos += 2;
                    continue;
                }
                ++pos;
                break;
            }
            keyword += text[pos++];
        }
        keyword = keyword.trimmed();
        if (keyword.isEmpty())
            return std::nullopt;

        while (pos < n && text[pos].isSpace())
            ++pos;
        QString value;
        if (pos < n && (text[pos] == u'"' || text[pos] == u'\'')) {
            const QChar quote = text[pos++];
            const auto enclosed = ReadEnclosedValue(text, pos, quote);
            if (!enclosed)
                return std::nullopt;
            value = *enclosed;
        } else {
            value = ReadPlainValue(text, pos).trimmed();
        }
        SetProperty(properties, keyword, value);
    }
    return properties;
}

QString FormatConnectionString(const ConnectionProperties& properties)
{
    QStringList parts;
    for (const auto& property : properties) {
        QString keyword = property.keyword;
        keyword.replace(u'=', QStringLiteral("=="));
        const QString& value = property.value;
        const bool quote = value.contains(u';') ||
                           (!value.isEmpty() && (value.front().isSpace() || value.back().isSpace() ||
                                                 value.front() == u'"' || value.front() == u'\''));
        if (!quote) {
            parts << keyword + u'=' + value;
        } else if (!value.contains(u'"')) {
            parts << keyword + QStringLiteral("=\"") + value + u'"';
        } else if (!value.contains(u'\'')) {
            parts << keyword + QStringLiteral("='") + value + u'\'';
        } else {
            QString doubled = value;
            doubled.replace(u'"', QStringLiteral("\"\""));
            parts << keyword + QStringLiteral("=\"") + doubled + u'"';
        }
    }
    return parts.join(u';');
}

QString PropertyValue(const ConnectionProperties& properties, const QString& keyword)
{
    for (qsizetype i = properties.size() - 1; i >= 0; --i)
        if (SameKeyword(properties[i].keyword, keyword))
            return properties[i].value;
    return {};
}

bool HasProperty(const ConnectionProperties& properties, const QString& keyword)
{
    return IndexOf(properties, keyword) >= 0;
}

void SetProperty(ConnectionProperties& properties, const QString& keyword, const QString& value)
{
    const qsizetype first = IndexOf(properties, keyword);
    if (first < 0) {
        properties.append(ConnectionProperty{keyword, value});
        return;
    }
    properties[first].value = value;
    for (qsizetype i = properties.size() - 1; i > first; --i)
        if (SameKeyword(properties[i].keyword, keyword))
            properties.removeAt(i);
}

void RemoveProperty(ConnectionProperties& properties, const QString& keyword)
{
    properties.removeIf([&](const ConnectionProperty& p) { return SameKeyword(p.keyword, keyword); });
}

ProviderKind ProviderKindOf(const QString& provider)
{
    const QString name = provider.trimmed();
    if (name.isEmpty() || SameKeyword(name, "MSDASQL") || SameKeyword(name, "MSDASQL.1"))
        return ProviderKind::Odbc;
    if (SameKeyword(name, "SQLOLEDB") || SameKeyword(name, "SQLOLEDB.1"))
        return ProviderKind::SqlServer;
    return ProviderKind::Unknown;
}

QString CanonicalKeyword(ProviderKind kind, const QString& keyword)
{
    static const QStringList common = {
        "Provider", "Password", "Persist Security Info", "User ID", "Initial Catalog",
        "Data Source", "Integrated Security", "Extended Properties", "Connect Timeout",
    };
    for (const QString& known : common)
        if (SameKeyword(keyword, known))
            return known;
    if (kind == ProviderKind::SqlServer) {
        static const QList<std::pair<QString, QString>> synonyms = {
            {"Server", "Data Source"},   {"Address", "Data Source"},
            {"Addr", "Data Source"},     {"Network Address", "Data Source"},
            {"Database", "Initial Catalog"}, {"UID", "User ID"},
            {"PWD", "Password"},         {"Trusted_Connection", "Integrated Security"},
        };
        for (const auto& [synonym, canonical] : synonyms)
            if (SameKeyword(keyword, synonym))
                return canonical;
    }
    return keyword;
}

OdbcConnection TranslateConnectionString(const QString& text, const QString& fallbackProvider)
{
    OdbcConnection result;
    const auto parsed = ParseConnectionString(text);
    if (!parsed) {
        result.error = kFormatError;
        return result;
    }
    const QString provider =
        HasProperty(*parsed, "Provider") ? PropertyValue(*parsed, "Provider") : fallbackProvider;
    const ProviderKind kind = ProviderKindOf(provider);
    if (kind == ProviderKind::Unknown) {
        result.error = kProviderNotFound;
        return result;
    }
    ConnectionProperties properties;
    for (const auto& property : *parsed)
        SetProperty(properties, CanonicalKeyword(kind, property.keyword), property.value);

    int loginTimeout = kDefaultLoginTimeoutSeconds;
    if (HasProperty(properties, "Connect Timeout")) {
        bool ok = false;
        loginTimeout = PropertyValue(properties, "Connect Timeout").trimmed().toInt(&ok);
        if (!ok || loginTimeout < 0) {
            result.error = kFormatError;
            return result;
        }
    }
    QStringList options = {QStringLiteral("SQL_ATTR_LOGIN_TIMEOUT=%1").arg(loginTimeout)};

    OdbcText odbc;
    if (kind == ProviderKind::SqlServer) {
        odbc = SqlServerOdbcString(properties);
    } else {
        odbc = OdbcProviderString(properties);
        // The ODBC provider sets the initial catalog as a connection attribute; QODBC splits its
        // options at ";" and folds blanks, so a catalog holding those cannot be passed.
        if (const QString catalog = PropertyValue(properties, "Initial Catalog"); !catalog.isEmpty()) {
            if (catalog.contains(u';') || catalog.simplified() != catalog) {
                result.error = kCatalogValue;
                return result;
            }
            options << QStringLiteral("SQL_ATTR_CURRENT_CATALOG=") + catalog;
        }
    }
    if (!odbc.error.isEmpty()) {
        result.error = odbc.error;
        return result;
    }
    QString error;
    const QString databaseName = QtOdbcDatabaseName(odbc.text, error);
    if (!error.isEmpty()) {
        result.error = error;
        return result;
    }
    result.connectString = odbc.text;
    result.databaseName = databaseName;
    result.connectOptions = options.join(u';');
    return result;
}

std::optional<ConnectionProperties> ParseOdbcConnectionString(const QString& text)
{
    ConnectionProperties pairs;
    const qsizetype n = text.size();
    qsizetype pos = 0;
    for (;;) {
        while (pos < n && (text[pos] == u';' || text[pos].isSpace()))
            ++pos;
        if (pos >= n)
            break;
        const qsizetype equals = text.indexOf(u'=', pos);
        const qsizetype semicolon = text.indexOf(u';', pos);
        if (equals < 0 || (semicolon >= 0 && semicolon < equals))
            return std::nullopt;
        const QString keyword = text.mid(pos, equals - pos).trimmed();
        if (keyword.isEmpty())
            return std::nullopt;
        pos = equals + 1;
        QString value;
        if (pos < n && text[pos] == u'{') {
            ++pos;
            const auto enclosed = ReadEnclosedValue(text, pos, u'}');
            if (!enclosed)
                return std::nullopt;
            value = *enclosed;
        } else {
            value = ReadPlainValue(text, pos);
        }
        pairs.append(ConnectionProperty{keyword, value});
    }
    return pairs;
}
