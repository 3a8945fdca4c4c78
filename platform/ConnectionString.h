#pragma once

#include <QList>
#include <QString>

#include <optional>

// Connection strings as ADO takes them, and their translation into what the ODBC
// driver manager takes. Nothing here connects, prints or logs anything.

struct ConnectionProperty {
    QString keyword;
    QString value;
    friend bool operator==(const ConnectionProperty&, const ConnectionProperty&) = default;
};

// Keyword/value pairs in the order of the text.
using ConnectionProperties = QList<ConnectionProperty>;

// ADO syntax: keyword=value pairs joined by ";", keywords without regard to case, blanks around
// keywords and unquoted values ignored, values in single or double quotes (the quote doubled
// inside), "==" for a "=" inside a keyword. A keyword given twice keeps its first place and its
// last value. nullopt when the text does not follow the syntax.
std::optional<ConnectionProperties> ParseConnectionString(const QString& text);

// Back to ADO syntax, quoting a value only where the syntax needs it.
QString FormatConnectionString(const ConnectionProperties& properties);

// The value of a keyword (compared without regard to case, the last one when repeated); empty
// when absent.
QString PropertyValue(const ConnectionProperties& properties, const QString& keyword);
bool HasProperty(const ConnectionProperties& properties, const QString& keyword);
// Replaces the value of the first pair with that keyword and drops any later ones, or appends
// the pair when the keyword is absent.
void SetProperty(ConnectionProperties& properties, const QString& keyword, const QString& value);
void RemoveProperty(ConnectionProperties& properties, const QString& keyword);

enum class ProviderKind {
    SqlServer, // SQLOLEDB, reached through FreeTDS
    Odbc,      // MSDASQL, ADO's default: the ODBC string is given by the operator
    Unknown,   // not installed here
};

// An empty provider is ADO's default, the ODBC provider.
ProviderKind ProviderKindOf(const QString& provider);

// The keyword under which the provider documents a setting, for the synonyms the SQL Server
// provider accepts ("Server" -> "Data Source", "UID" -> "User ID", ...); others unchanged.
QString CanonicalKeyword(ProviderKind kind, const QString& keyword);

// What opening a connection string takes on the ODBC side.
struct OdbcConnection {
    QString connectString;  // for SQLDriverConnect
    QString databaseName;   // for QSqlDatabase::setDatabaseName, so that QODBC passes connectString
    QString connectOptions; // for QSqlDatabase::setConnectOptions (login timeout, catalog)
    QString error;          // set when the string cannot be opened; ADO's wording, no values
};

// fallbackProvider stands in when the text names no provider (ADO's Provider property).
OdbcConnection TranslateConnectionString(const QString& text, const QString& fallbackProvider = {});

// The standard ODBC syntax: keyword=value pairs, a value in braces with "}}" for "}". Pairs stay
// as given, repeated keywords included. nullopt when the text does not follow the syntax.
std::optional<ConnectionProperties> ParseOdbcConnectionString(const QString& text);
