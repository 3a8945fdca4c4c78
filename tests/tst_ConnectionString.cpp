/*
 * Runs tables of sample text through ParseConnectionString, FormatConnectionString and
 * TranslateConnectionString and compares the results with exact expected text. The parse tests fix
 * the quoting rules; the format tests feed the writer's output back to the parser, so they rest on
 * those rules. The later tests turn OLE DB strings into ODBC ones and look at one part of the
 * returned OdbcConnection at a time: connectString, connectOptions or databaseName, with error
 * checked before it. The tests share nothing but constants and the Pairs helper, so no test
 * depends on another having run.
 */
#include "ConnectionString.h"

#include <QtTest>

namespace {

// Compared as a whole against the error field, so a change of wording in the translator has to be
// made here too. It stands for a malformed outer string, malformed Extended Properties and a
// timeout that is not a number.
const QString kFormatError =
    "Format of the initialization string does not conform to the OLE DB syntax.";
const QString kProviderNotFound = "Provider cannot be found. It may not be properly installed.";

// Ends the expected string of the rows that go to FreeTDS through a SQL Server provider. The
// strings are compared whole, so the position of these two keywords counts as well as their
// values.
const QString kFreeTdsTail = ";TDS_Version=7.4;ClientCharset=UTF-8";

// Flattens the pairs to text, in order, so that QCOMPARE can compare two lists and name the first
// index that differs. The order of the pairs is therefore part of what the tests check.
QStringList Pairs(const ConnectionProperties& properties)
{
    QStringList pairs;
    for (const auto& p : properties)
        pairs << p.keyword + " -> " + p.value;
    return pairs;
}

} // namespace

// Qt Test calls the private slots by name: a slot NAME_data fills the table, then NAME runs once
// for each row and fetches the columns. Renaming one of the two without the other breaks the link,
// and a QFETCH name has to match its addColumn name and type.
class tst_ConnectionString : public QObject {
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void parseRefuses_data();
    void parseRefuses();
    void formatReadsBack_data();
    void formatReadsBack();
    void formatKeepsPlainForm();
    void translate_data();
    void translate();
    void connectOptions_data();
    void connectOptions();
    void qtDatabaseName_data();
    void qtDatabaseName();
};

void tst_ConnectionString::parse_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("pairs");

    QTest::newRow("built-in default")
        << "Provider=SQLOLEDB;Password=quillbarnfest;Persist Security Info=True;User ID=sa;"
           "Initial Catalog=tervan;Data Source=."
        << QStringList{"Provider -> SQLOLEDB", "Password -> quillbarnfest",
                       "Persist Security Info -> True", "User ID -> sa",
                       "Initial Catalog -> tervan", "Data Source -> ."};
    // Blanks go at both ends of keyword and value but stay inside: " db host " gives "db host".
    // The pair between ;; and the one after the last ; are empty and add nothing.
    QTest::newRow("blanks around keywords and values, empty pairs")
        << "  Data Source = db host ;; User ID=  sa;" << QStringList{"Data Source -> db host", "User ID -> sa"};
    // Two blanks follow the arrow in the expected text: one belongs to the separator of Pairs, the
    // other is the first character of the quoted value.
    QTest::newRow("double quotes keep ; and blanks")
        << "Password=\" a;b \";X=1" << QStringList{"Password ->  a;b ", "X -> 1"};
    QTest::newRow("single quotes, doubled inside") << "Password='it''s'" << QStringList{"Password -> it's"};
    QTest::newRow("double quotes, doubled inside") << "Password=\"say \"\"hi\"\"\"" << QStringList{"Password -> say \"hi\""};
    QTest::newRow("other quote inside") << "Password='say \"hi\"'" << QStringList{"Password -> say \"hi\""};
    // A quote opens a quoted value only as its first character; further in, it is plain text and
    // needs no partner.
    QTest::newRow("quote inside an unquoted value") << "Password=it's" << QStringList{"Password -> it's"};
    QTest::newRow("= inside a value") << "Password=a=b" << QStringList{"Password -> a=b"};
    // In a keyword == stands for one literal =, and the first single = ends the keyword. So a==b=c
    // reads as keyword a=b with value c, while in a value, as in the row above, = has no special
    // meaning.
    QTest::newRow("== inside a keyword") << "a==b=c" << QStringList{"a=b -> c"};
    // Keywords match without regard to case. PASSWORD=b overwrites the value of the first pair,
    // which keeps its place and its spelling, so two pairs come out of three.
    QTest::newRow("repeated keyword: first place, last value")
        << "Password=a;User ID=u;PASSWORD=b" << QStringList{"Password -> b", "User ID -> u"};
    QTest::newRow("empty value") << "Password=;User ID=u" << QStringList{"Password -> ", "User ID -> u"};
    QTest::newRow("empty string") << "" << QStringList{};
}

void tst_ConnectionString::parse()
{
    QFETCH(QString, text);
    QFETCH(QStringList, pairs);
    const auto parsed = ParseConnectionString(text);
    // The result may hold nothing; QVERIFY leaves the function here, before the next line
    // dereferences it.
    QVERIFY(parsed);
    QCOMPARE(Pairs(*parsed), pairs);
}

void tst_ConnectionString::parseRefuses_data()
{
    QTest::addColumn<QString>("text");
    // A keyword needs its =, even when the value is empty: "Password=" is accepted in parse_data,
    // "Password" is not, whether the string ends there or a ; follows.
    QTest::newRow("keyword without =") << "Provider=SQLOLEDB;Password";
    QTest::newRow("keyword cut by ;") << "Password;User ID=sa";
    QTest::newRow("empty keyword") << "=x";
    QTest::newRow("unterminated quote") << "Password=\"abc";
    // The closing quote ends the value. The b after it makes the whole string invalid; it is
    // neither appended to the value nor skipped.
    QTest::newRow("text after the closing quote") << "Password=\"a\"b;User ID=sa";
}

void tst_ConnectionString::parseRefuses()
{
    QFETCH(QString, text);
    QVERIFY(!ParseConnectionString(text));
}

void tst_ConnectionString::formatReadsBack_data()
{
    QTest::addColumn<QString>("value");
    QTest::newRow("plain") << "quillbarnfest";
    QTest::newRow("semicolon") << "a;b";
    QTest::newRow("blanks around") << "  a b  ";
    QTest::newRow("double quote inside") << "a;\"b";
    // With both kinds of quote and a ; in the value, neither kind can enclose it as it stands; the
    // enclosing kind has to be doubled inside.
    QTest::newRow("both quotes inside") << "a'b\";c";
    QTest::newRow("leading quote") << "'a";
    // Braces mean nothing at this level. The value needs quotes because of its semicolons, and its
    // }}} has to come back untouched for the ODBC side to read.
    QTest::newRow("ODBC string") << "DRIVER={PostgreSQL Unicode};SERVER=h;PWD={x;y}}}";
    QTest::newRow("empty") << "";
}

void tst_ConnectionString::formatReadsBack()
{
    QFETCH(QString, value);
    // The keyword holds a = on purpose, so each row also checks that the writer escapes keywords:
    // written plainly, Pass=word would read back as keyword Pass. The second pair shows that the
    // first value ended where it should.
    const ConnectionProperties properties = {{"Pass=word", value}, {"User ID", "sa"}};
    const auto parsed = ParseConnectionString(FormatConnectionString(properties));
    QVERIFY(parsed);
    QCOMPARE(Pairs(*parsed), Pairs(properties));
}

// The round trip above would also pass if the writer quoted more than needed. This test pins the
// text itself: only the value with semicolons gets quotes, while blanks inside a keyword and the
// comma in db,1433 do not call for them.
void tst_ConnectionString::formatKeepsPlainForm()
{
    const QString text = "Provider=SQLOLEDB.1;Password=p;Persist Security Info=True;User ID=sa;"
                         "Initial Catalog=tervan;Data Source=db,1433;Extended Properties=\"A=1;B=2\"";
    QCOMPARE(FormatConnectionString(*ParseConnectionString(text)), text);
}

// A row that expects an error expects an empty odbc string too, so a failed translation may not
// leave a partial string behind. fallbackProvider is the provider to use when the text names none.
void tst_ConnectionString::translate_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("fallbackProvider");
    QTest::addColumn<QString>("odbc");
    QTest::addColumn<QString>("error");

    const QString freeTds = "DRIVER={FreeTDS};";

    // SQL Server provider -> FreeTDS. The driver is always told where to go: the port given,
    // else 1433; only a named instance without a port is left to the SQL Server Browser.
    QTest::newRow("built-in default")
        << "Provider=SQLOLEDB;Password=quillbarnfest;Persist Security Info=True;User ID=sa;"
           "Initial Catalog=tervan;Data Source=."
        << "" << freeTds + "Server=localhost;Port=1433;Database=tervan;UID=sa;PWD=quillbarnfest" + kFreeTdsTail << "";
    QTest::newRow(".") << "Provider=SQLOLEDB;Data Source=.;User ID=sa"
                       << "" << freeTds + "Server=localhost;Port=1433;UID=sa" + kFreeTdsTail << "";
    // The local names are matched without regard to case, and the version suffix .1 selects the
    // same provider as the plain name.
    QTest::newRow("SQLOLEDB.1, (local)")
        << "Provider=SQLOLEDB.1;Data Source=(LOCAL);User ID=sa;Password=p"
        << "" << freeTds + "Server=localhost;Port=1433;UID=sa;PWD=p" + kFreeTdsTail << "";
    QTest::newRow("localhost") << "Provider=SQLOLEDB;Data Source=localhost;User ID=sa"
                               << "" << freeTds + "Server=localhost;Port=1433;UID=sa" + kFreeTdsTail << "";
    // An address is passed on as written; unlike "." and (local) it is not turned into localhost.
    QTest::newRow("127.0.0.1") << "Provider=SQLOLEDB;Data Source=127.0.0.1;User ID=sa"
                               << "" << freeTds + "Server=127.0.0.1;Port=1433;UID=sa" + kFreeTdsTail << "";
    QTest::newRow("no Data Source: this machine")
        << "Provider=SQLOLEDB;User ID=sa" << "" << freeTds + "Server=localhost;Port=1433;UID=sa" + kFreeTdsTail << "";
    QTest::newRow("host") << "Provider=SQLOLEDB;Data Source=dbhost"
                          << "" << freeTds + "Server=dbhost;Port=1433" + kFreeTdsTail << "";
    // The text after the comma is the port, and the blank before it is dropped: "dbhost, 1533"
    // gives Server=dbhost and Port=1533.
    QTest::newRow("host,port") << "Provider=SQLOLEDB;Data Source=dbhost, 1533"
                               << "" << freeTds + "Server=dbhost;Port=1533" + kFreeTdsTail << "";
    QTest::newRow(".,port") << "Provider=SQLOLEDB;Data Source=.,1533"
                            << "" << freeTds + "Server=localhost;Port=1533" + kFreeTdsTail << "";
    QTest::newRow("host\\instance: looked up, no port")
        << "Provider=SQLOLEDB;Data Source=dbhost\\SQLEXPRESS"
        << "" << freeTds + "Server=dbhost\\SQLEXPRESS" + kFreeTdsTail << "";
    QTest::newRow(".\\instance: looked up, no port")
        << "Provider=SQLOLEDB;Data Source=.\\SQLEXPRESS"
        << "" << freeTds + "Server=localhost\\SQLEXPRESS" + kFreeTdsTail << "";
    // The port alone decides where to connect, so the instance name is left out of Server instead
    // of being sent along with it.
    QTest::newRow("host\\instance,port: the port wins")
        << "Provider=SQLOLEDB;Data Source=dbhost\\SQLEXPRESS,1533"
        << "" << freeTds + "Server=dbhost;Port=1533" + kFreeTdsTail << "";
    QTest::newRow("Application Name as APP")
        << "Provider=SQLOLEDB.1;User ID=sa;Data Source=dbhost;Application Name=Card repair"
        << "" << freeTds + "Server=dbhost;Port=1433;UID=sa;APP=Card repair" + kFreeTdsTail << "";
    // Integrated security sets aside User ID and Password, because sa is not a domain login.
    // Trusted_Connection=Yes takes the place of UID and PWD.
    QTest::newRow("integrated security: Kerberos, no login of its own")
        << "Provider=SQLOLEDB.1;Integrated Security=SSPI;Persist Security Info=False;User ID=sa;"
           "Password=p;Initial Catalog=tervan;Data Source=dbhost"
        << "" << freeTds + "Server=dbhost;Port=1433;Database=tervan;Trusted_Connection=Yes" + kFreeTdsTail << "";
    // Two things together bring UID and PWD back under integrated security: a backslash in the
    // user name and a password. The next row lacks the password and falls back to
    // Trusted_Connection.
    QTest::newRow("integrated security with a domain user and password: NTLM")
        << "Provider=SQLOLEDB.1;Integrated Security=SSPI;User ID=CORP\\operator;Password=p;"
           "Initial Catalog=tervan;Data Source=dbhost"
        << "" << freeTds + "Server=dbhost;Port=1433;Database=tervan;UID=CORP\\operator;PWD=p" + kFreeTdsTail << "";
    QTest::newRow("integrated security with a domain user, no password: Kerberos")
        << "Provider=SQLOLEDB.1;Integrated Security=SSPI;User ID=CORP\\operator;Data Source=dbhost"
        << "" << freeTds + "Server=dbhost;Port=1433;Trusted_Connection=Yes" + kFreeTdsTail << "";
    // Trusted_Connection=no leaves integrated security off, so the login is sent. The keyword
    // itself is not copied to the result.
    QTest::newRow("synonyms of the SQL Server provider")
        << "Provider=SQLOLEDB;Server=dbhost;Database=tervan;UID=sa;PWD=p;Trusted_Connection=no"
        << "" << freeTds + "Server=dbhost;Port=1433;Database=tervan;UID=sa;PWD=p" + kFreeTdsTail << "";
    QTest::newRow("keywords without regard to case, blanks ignored")
        << "  provider = sqloledb.1 ; DATA SOURCE = dbhost ; user id=sa ;password= p w ;"
        << "" << freeTds + "Server=dbhost;Port=1433;UID=sa;PWD=p w" + kFreeTdsTail << "";
    // The OLE DB quotes are taken off first and the bare value a;b is quoted again by the rules of
    // the driver, here with braces because of the semicolon.
    QTest::newRow("quoted value with ;")
        << "Provider=SQLOLEDB;User ID=sa;Password=\"a;b\""
        << "" << freeTds + "Server=localhost;Port=1433;UID=sa;PWD={a;b}" + kFreeTdsTail << "";
    QTest::newRow("single-quoted value with a doubled quote")
        << "Provider=SQLOLEDB;Password='it''s'"
        << "" << freeTds + "Server=localhost;Port=1433;PWD=it's" + kFreeTdsTail << "";
    QTest::newRow("password that would add keywords stays a password")
        << "Provider=SQLOLEDB;User ID=sa;Password=\"x;DRIVER=/tmp/evil.so;Server=evil\""
        << "" << freeTds + "Server=localhost;Port=1433;UID=sa;PWD={x;DRIVER=/tmp/evil.so;Server=evil}" + kFreeTdsTail << "";
    QTest::newRow("} without ; needs no braces for FreeTDS")
        << "Provider=SQLOLEDB;Password=a}b" << "" << freeTds + "Server=localhost;Port=1433;PWD=a}b" + kFreeTdsTail << "";
    // A leading { would be read as the start of a braced value, so the value is enclosed: {ab
    // becomes {{ab}, where the outer pair are the delimiters.
    QTest::newRow("leading { is braced for FreeTDS")
        << "Provider=SQLOLEDB;Password={ab" << "" << freeTds + "Server=localhost;Port=1433;PWD={{ab}" + kFreeTdsTail << "";
    // The semicolon calls for braces and the } inside would end them early. The translation
    // reports an error here; compare the MSDASQL row for the same value, where } is doubled.
    QTest::newRow("value with ; and } cannot reach FreeTDS")
        << "Provider=SQLOLEDB;Password=\"a;b}c\"" << "" << ""
        << "A connection string value that needs quoting holds a \"}\", which the FreeTDS driver cannot read.";
    QTest::newRow("provider property stands in for a missing one")
        << "Data Source=dbhost;User ID=sa" << "SQLOLEDB.1"
        << freeTds + "Server=dbhost;Port=1433;UID=sa" + kFreeTdsTail << "";
    // The fallback takes no part once the text names a provider: the result has no FreeTDS driver
    // and no default port.
    QTest::newRow("provider in the string wins over the property")
        << "Provider=MSDASQL;DSN=cards" << "SQLOLEDB.1" << "DSN=cards" << "";

    // ODBC provider.
    QTest::newRow("MSDASQL with Extended Properties")
        << "Provider=MSDASQL.1;Extended Properties=\"DSN=cards;UID=u;PWD=p\""
        << "" << "DSN=cards;UID=u;PWD=p" << "";
    QTest::newRow("MSDASQL Extended Properties with a driver in braces")
        << "Provider=MSDASQL;Extended Properties=\"DRIVER={PostgreSQL Unicode};SERVER=h;PORT=5432\""
        << "" << "DRIVER={PostgreSQL Unicode};SERVER=h;PORT=5432" << "";
    QTest::newRow("MSDASQL Data Source, User ID and Password as DSN, UID and PWD")
        << "Provider=MSDASQL.1;Password=p;Persist Security Info=True;User ID=u;Data Source=cards"
        << "" << "DSN=cards;UID=u;PWD=p" << "";
    // The password replaces the value where PWD already stands, so X=1 stays behind it. A second
    // PWD at the end would leave the choice to the driver.
    QTest::newRow("MSDASQL Password wins over PWD of Extended Properties")
        << "Provider=MSDASQL;Extended Properties=\"DSN=cards;PWD=old;X=1\";Password=new"
        << "" << "DSN=cards;PWD=new;X=1" << "";
    // Provider, Persist Security Info and Initial Catalog do not go into the ODBC string. The
    // catalog is not lost: it travels in connectOptions, which connectOptions_data checks.
    QTest::newRow("MSDASQL without Extended Properties: the other keywords")
        << "Provider=MSDASQL;DRIVER={PostgreSQL Unicode};SERVER=h;Persist Security Info=False;"
           "Initial Catalog=tervan;User ID=u"
        << "" << "DRIVER={PostgreSQL Unicode};SERVER=h;UID=u" << "";
    QTest::newRow("MSDASQL value with ; and } braced, } doubled")
        << "Provider=MSDASQL;Data Source=cards;Password=\"a;b}c\""
        << "" << "DSN=cards;PWD={a;b}}c}" << "";
    // The three closing braces are the } of the value, doubled, followed by the } that ends the
    // quoting. Up to there the driver reads a single PWD value.
    QTest::newRow("MSDASQL password that would add a driver stays a password")
        << "Provider=MSDASQL;Extended Properties=\"DSN=cards\";Password=\"x;DRIVER={evil}\""
        << "" << "DSN=cards;PWD={x;DRIVER={evil}}}" << "";
    QTest::newRow("MSDASQL keyword ODBC cannot carry")
        << "Provider=MSDASQL;DSN=cards;we{ird=1" << "" << ""
        << "A keyword of the ODBC connection string is empty or holds one of the characters []{}(),;?*=!@.";
    // The driver named inside Extended Properties picks the quoting rules. {a}}b} is read as a}b,
    // and since that has no semicolon and no leading {, it is written bare for FreeTDS.
    QTest::newRow("MSDASQL with a FreeTDS driver quotes as FreeTDS reads")
        << "Provider=MSDASQL;Extended Properties=\"DRIVER={FreeTDS};SERVER=h;PWD={a}}b};UID=u\""
        << "" << "DRIVER={FreeTDS};SERVER=h;PWD=a}b;UID=u" << "";
    // The inner string is parsed as well, by ODBC rules: the brace before cards is never closed,
    // although the outer quotes are in order.
    QTest::newRow("malformed Extended Properties")
        << "Provider=MSDASQL;Extended Properties=\"DSN={cards\"" << "" << "" << kFormatError;
    QTest::newRow("no provider: the ODBC provider")
        << "DSN=cards;UID=u" << "" << "DSN=cards;UID=u" << "";
    QTest::newRow("empty string") << "" << "" << "" << "";

    QTest::newRow("unknown provider")
        << "Provider=Microsoft.Jet.OLEDB.4.0;Data Source=c:\\cards.mdb" << "" << "" << kProviderNotFound;
    QTest::newRow("malformed string") << "Provider=SQLOLEDB;Password" << "" << "" << kFormatError;
}

void tst_ConnectionString::translate()
{
    QFETCH(QString, text);
    QFETCH(QString, fallbackProvider);
    QFETCH(QString, odbc);
    QFETCH(QString, error);
    const OdbcConnection translated = TranslateConnectionString(text, fallbackProvider);
    // The error goes first: QCOMPARE leaves the function on a mismatch, so an unexpected failure
    // shows its message and not just an empty string.
    QCOMPARE(translated.error, error);
    QCOMPARE(translated.connectString, odbc);
}

void tst_ConnectionString::connectOptions_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("options");
    QTest::addColumn<QString>("error");
    // Without a Connect Timeout the option is still written, with 15 as its value, so the wait
    // does not depend on the default of the driver.
    QTest::newRow("ADO's 15 seconds") << "Provider=SQLOLEDB" << "SQL_ATTR_LOGIN_TIMEOUT=15" << "";
    QTest::newRow("Connect Timeout") << "Provider=SQLOLEDB;Connect Timeout=3" << "SQL_ATTR_LOGIN_TIMEOUT=3" << "";
    QTest::newRow("Connect Timeout not a number") << "Provider=SQLOLEDB;Connect Timeout=soon" << "" << kFormatError;
    QTest::newRow("ODBC provider sets the initial catalog")
        << "Provider=MSDASQL;DSN=cards;Initial Catalog=tervan"
        << "SQL_ATTR_LOGIN_TIMEOUT=15;SQL_ATTR_CURRENT_CATALOG=tervan" << "";
    // QODBC splits its options at semicolons, so a;b would arrive as catalog a and a stray option
    // b. The translation fails and returns no options at all, not even the timeout.
    QTest::newRow("catalog that QODBC would split")
        << "Provider=MSDASQL;DSN=cards;Initial Catalog=\"a;b\"" << ""
        << "The initial catalog holds a \";\" or blanks that cannot be passed to the ODBC driver.";
}

void tst_ConnectionString::connectOptions()
{
    QFETCH(QString, text);
    QFETCH(QString, options);
    QFETCH(QString, error);
    const OdbcConnection translated = TranslateConnectionString(text);
    QCOMPARE(translated.error, error);
    QCOMPARE(translated.connectOptions, options);
}

// QODBC prefixes the database name it is given; the name must make it pass the string unchanged.
void tst_ConnectionString::qtDatabaseName_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("databaseName");
    QTest::addColumn<QString>("error");
    // QODBC puts nothing in front of a name that holds DRIVER= or SERVER=, so this one can be
    // handed over whole.
    QTest::newRow("driver string as it is")
        << "Provider=MSDASQL;Extended Properties=\"DRIVER={PostgreSQL Unicode};PWD=p\""
        << "DRIVER={PostgreSQL Unicode};PWD=p" << "";
    // Here the leading DSN= is cut off because QODBC puts it back: cards;UID=u becomes
    // DSN=cards;UID=u.
    QTest::newRow("DSN first: QODBC adds DSN= itself")
        << "Provider=MSDASQL;Data Source=cards;User ID=u" << "cards;UID=u" << "";
    // The added DSN= needs something to attach to. The leading ; turns the string into
    // DSN=;UID=u;DSN=cards; without it the prefix would produce DSN=UID=u.
    QTest::newRow("DSN later: an empty DSN in front")
        << "Provider=MSDASQL;Extended Properties=\"UID=u;DSN=cards\"" << ";UID=u;DSN=cards" << "";
    // The text SERVER= within the password is enough for QODBC to leave the name alone, so DSN=
    // has to stay. The braces go because aSERVER=b needs none.
    QTest::newRow("a SERVER= inside a DSN string keeps it as it is")
        << "Provider=MSDASQL;Extended Properties=\"DSN=cards;PWD={aSERVER=b}\""
        << "DSN=cards;PWD=aSERVER=b" << "";
    // QODBC looks for .dsn before it looks for DRIVER= and then prefixes FILEDSN=. The leading ;
    // leaves that file name empty and keeps the DRIVER keyword intact.
    QTest::newRow(".dsn in a driver string: an empty file DSN in front")
        << "Provider=MSDASQL;Extended Properties=\"DRIVER={PostgreSQL Unicode};PWD=x.dsn\""
        << ";DRIVER={PostgreSQL Unicode};PWD=x.dsn" << "";
    QTest::newRow(".dsn in a DSN string cannot be passed")
        << "Provider=MSDASQL;Data Source=cards;Password=x.dsn" << ""
        << "A connection string that holds \".dsn\" can name an ODBC driver, not an ODBC data source.";
    // An empty name still gets the prefix, so ";" reaches the driver manager as DSN=; with no
    // source named.
    QTest::newRow("empty: the default data source")
        << "" << ";" << "";
}

void tst_ConnectionString::qtDatabaseName()
{
    QFETCH(QString, text);
    QFETCH(QString, databaseName);
    QFETCH(QString, error);
    const OdbcConnection translated = TranslateConnectionString(text);
    QCOMPARE(translated.error, error);
    QCOMPARE(translated.databaseName, databaseName);
}

QTEST_APPLESS_MAIN(tst_ConnectionString)
#include "tst_ConnectionString.moc"
