/*
 * Drives the TDS test server from two sides and checks both its answers and its record of
 * requests. An ODBC client sends parameterised updates through FreeTDS with various key and text
 * types, while a client that builds its own packets covers calls by name, truncated messages and
 * cancels. Every test starts with a new server and a logged-in ODBC connection, and the client
 * goes before the server at the end. Tests of good input also require the server's error list to
 * stay empty.
 */
#include "TdsTestServer.h"

#include <QTcpSocket>
#include <QtTest>

#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <memory>

// The TDS test server under every way FreeTDS's ODBC driver sends the pass's update, driven
// through the ODBC API directly so each way can be chosen.

namespace {

// The ways differ in when the SQL text travels: together with the first execution, in a prepare
// call of its own before it, or again with every execution.
enum class Way { PreparedOnce, PreparedAndDescribed, Direct };
// Numeric and Text share one character buffer and differ only in the SQL type declared to the
// driver.
enum class KeyBinding { Int, BigInt, Numeric, Text };
enum class CardBinding { VarChar, NVarChar, Char, NChar };

// Reads just the first diagnostic record, cut to the buffer's 512 bytes. It has to be called
// before the next ODBC call on the same handle, which would clear the record.
QString Diagnostic(SQLSMALLINT type, SQLHANDLE handle)
{
    SQLCHAR state[6] = {};
    SQLCHAR text[512] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRecA(type, handle, 1, state, &native, text, sizeof text, &length)))
        return QStringLiteral("(no diagnostic)");
    return QString::fromUtf8(reinterpret_cast<const char*>(text));
}

// One connection and one statement handle through the FreeTDS driver; the password is never printed.
class OdbcClient {
public:
    // ODBC wants children released before parents: the statement, then the connection, which must
    // be disconnected first, then the environment. Handles stay null until allocated, so a client
    // whose Connect failed can be destroyed as well.
    ~OdbcClient()
    {
        if (stmt_)
            SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        if (dbc_) {
            SQLDisconnect(dbc_);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
        }
        if (env_)
            SQLFreeHandle(SQL_HANDLE_ENV, env_);
    }

    QString Connect(quint16 port)
    {
        SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
        // The version has to be set before a connection handle is allocated from this environment;
        // the driver manager refuses that allocation otherwise.
        SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
        // Naming the driver in the string avoids the need for a configured data source. The client
        // character set has to match the UTF-8 used for the narrow buffers and for reading
        // diagnostics.
        const QByteArray text = QStringLiteral("DRIVER=FreeTDS;Server=127.0.0.1;Port=%1;UID=sa;PWD=pw;"
                                               "Database=tervan;TDS_Version=7.4;ClientCharset=UTF-8")
                                    .arg(port)
                                    .toUtf8();
        const SQLRETURN rc = SQLDriverConnectA(dbc_, nullptr, (SQLCHAR*)text.constData(), SQL_NTS, nullptr, 0,
                                               nullptr, SQL_DRIVER_NOPROMPT);
        // On failure no statement handle is allocated, so Statement and Error are of use only
        // after Connect has returned an empty string.
        if (!SQL_SUCCEEDED(rc))
            return Diagnostic(SQL_HANDLE_DBC, dbc_);
        SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_);
        return {};
    }

    SQLHSTMT Statement() const { return stmt_; }
    QString Error() const { return Diagnostic(SQL_HANDLE_STMT, stmt_); }

    // Releases the statement ahead of the connection, so that a test can see the sp_unprepare it
    // causes. Clearing the pointer keeps the destructor from freeing the handle a second time.
    void Free()
    {
        SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
        stmt_ = nullptr;
    }

private:
    SQLHENV env_ = nullptr;
    SQLHDBC dbc_ = nullptr;
    SQLHSTMT stmt_ = nullptr;
};

// The parameter buffers, bound once; each execution changes their contents.
struct Buffers {
    char card[64] = {};
    SQLWCHAR wideCard[64] = {};
    char old[64] = {};
    SQLWCHAR wideOld[64] = {};
    SQLINTEGER intKey = 0;
    SQLBIGINT bigKey = 0;
    char textKey[32] = {};
    // SQL_NTS makes the driver look for the terminator at each execution, so new text of another
    // length needs no change here.
    SQLLEN cardLength = SQL_NTS;
    SQLLEN oldLength = SQL_NTS;
    // The integer bindings have a fixed size and leave this at 0; the bindings through textKey set
    // it to SQL_NTS.
    SQLLEN keyLength = 0;
};

// The loop runs one step past the text to write the terminating zero, so the target needs room for
// size + 1 units. Nothing checks this; the buffers hold 64.
void SetWide(SQLWCHAR* target, const QString& text)
{
    for (qsizetype i = 0; i <= text.size(); ++i)
        target[i] = i < text.size() ? text[i].unicode() : 0;
}

// Binding stores only the addresses, and the driver reads the buffers and the length at each
// execution. All of them must therefore stay in place until the statement is freed or bound anew.
// The C type says which buffer is read, the SQL type what is declared to the server.
void BindCard(SQLHSTMT stmt, SQLUSMALLINT number, CardBinding binding, char* narrow, SQLWCHAR* wide, SQLLEN* length)
{
    const bool isWide = binding == CardBinding::NVarChar || binding == CardBinding::NChar;
    const SQLSMALLINT sqlType = binding == CardBinding::VarChar ? SQL_VARCHAR
                                : binding == CardBinding::Char  ? SQL_CHAR
                                : binding == CardBinding::NChar ? SQL_WCHAR
                                                                : SQL_WVARCHAR;
    SQLBindParameter(stmt, number, SQL_PARAM_INPUT, isWide ? SQL_C_WCHAR : SQL_C_CHAR, sqlType, 24, 0,
                     isWide ? static_cast<SQLPOINTER>(wide) : static_cast<SQLPOINTER>(narrow), 64, length);
}

// Takes the same binding as BindCard, since only the buffer bound there is read. The narrow copy
// is cut at 63 bytes and always terminated.
void SetCard(CardBinding binding, char* narrow, SQLWCHAR* wide, const QString& text)
{
    if (binding == CardBinding::NVarChar || binding == CardBinding::NChar)
        SetWide(wide, text);
    else
        qstrncpy(narrow, text.toUtf8().constData(), 64);
}


// TDS text is UTF-16 with the low byte first, whatever the host's own order: "A" becomes 41 00.
QByteArray Ucs2(const QString& text)
{
    QByteArray bytes;
    for (const QChar c : text)
        bytes.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    return bytes;
}

// Writes the lowest bytes first and drops whatever does not fit the size: Le(8000, 2) gives 40 1f,
// as 8000 is 0x1F40.
QByteArray Le(quint64 value, int size)
{
    QByteArray bytes;
    for (int i = 0; i < size; ++i)
        bytes.append(char(value >> (8 * i)));
    return bytes;
}

// A TDS client written by hand, for what FreeTDS never sends on its own.
class RawClient {
public:
    bool Connect(quint16 port)
    {
        socket_.connectToHost(QHostAddress::LocalHost, port);
        return socket_.waitForConnected(5000);
    }

    // Puts the whole payload into one packet with the end-of-message bit set. The header's length
    // is high byte first, unlike the numbers in the payload, and counts the 8 header bytes too: a
    // payload of 22 bytes is sent as 00 1e. Payloads have to stay within the 4096-byte packet size
    // that LogIn asks for.
    void Send(quint8 type, const QByteArray& payload)
    {
        QByteArray packet;
        packet.append(char(type)).append('\x01');
        packet.append(char((payload.size() + 8) >> 8)).append(char(payload.size() + 8));
        packet.append(QByteArray(4, '\0'));
        socket_.write(packet + payload);
        socket_.flush();
    }

    // The next whole reply; empty when the server closes or says nothing within 5 s.
    QByteArray Reply()
    {
        QByteArray message;
        for (;;) {
            // Bytes 2 and 3 are looked at only once a full header is there. The casts to quint8
            // matter where char is signed: a length byte of 0x80 or more would otherwise turn
            // negative and spoil the sum.
            while (buffer_.size() < 8 || buffer_.size() < ((quint8(buffer_[2]) << 8) | quint8(buffer_[3]))) {
                if (!socket_.waitForReadyRead(5000))
                    return {};
                buffer_ += socket_.readAll();
            }
            const int length = (quint8(buffer_[2]) << 8) | quint8(buffer_[3]);
            // The lowest status bit marks the last packet of a message; until it shows up,
            // payloads are joined without their headers.
            const bool last = buffer_[1] & 0x01;
            message += buffer_.mid(8, length - 8);
            // Bytes beyond this packet stay in the buffer, for the next turn of the loop or the
            // next call.
            buffer_.remove(0, length);
            if (last)
                return message;
        }
    }

    // Pre-login and a LOGIN7 of user sa into tervan; true when both were answered.
    bool LogIn()
    {
        // The option list holds a token, an offset and a length for each entry, high byte first,
        // with offsets counted from the start of the payload. Two entries of five bytes and the
        // closing ff make 11, so the first option's data starts at 0x0b; its six bytes put the
        // second at 0x11.
        QByteArray preLogin;
        preLogin += QByteArray::fromHex("00000b0006") + QByteArray::fromHex("0100110001") + QByteArray(1, '\xff');
        preLogin += QByteArray::fromHex("0b0000000000") + QByteArray(1, '\x02');
        Send(0x12, preLogin);
        if (Reply().isEmpty())
            return false;
        // The order is fixed by LOGIN7: each position has its own offset and length pair, and the
        // server tells the fields apart by position alone. Empty strings therefore have to stay in
        // the list.
        const QList<QString> strings{QString(), QStringLiteral("sa"), QString(), QStringLiteral("raw"),
                                     QString(), QString(), QString(), QString(), QStringLiteral("tervan")};
        // The first four bytes hold the place of the total length, which is known only after the
        // strings have been added.
        QByteArray fixed = Le(0, 4) + Le(0x74000004, 4) + Le(4096, 4) + QByteArray(24, '\0');
        QByteArray data;
        // Size of the fixed part, where the string data begins: 36 bytes up to here, nine pairs of
        // 4 make 72, then 6 and 4 make 82, the two pairs after that 90, and the last four bytes
        // 94. Adding a field to the fixed part has to change this number.
        const int start = 94;
        for (const QString& text : strings) {
            // Offsets count bytes but lengths count characters. "sa" stands at 94 with length 2
            // and takes four bytes, so the next text, "raw", stands at 98.
            fixed += Le(quint64(start + data.size()), 2) + Le(quint64(text.size()), 2);
            data += Ucs2(text);
        }
        fixed += QByteArray(6, '\0') + Le(quint64(start + data.size()), 2) + Le(0, 2); // ClientID, SSPI
        fixed += Le(quint64(start + data.size()), 2) + Le(0, 2) + Le(quint64(start + data.size()), 2) + Le(0, 2);
        fixed += Le(0, 4);
        QByteArray login = fixed + data;
        // Puts in the real total, which counts these four bytes as well: 94 fixed and 22 of text
        // give 116.
        login.replace(0, 4, Le(quint64(login.size()), 4));
        Send(0x10, login);
        return !Reply().isEmpty();
    }

private:
    QTcpSocket socket_;
    QByteArray buffer_;
};

// The block that opens a request from TDS 7.2 on. Its total of 22 counts itself: 4 bytes, then one
// header of 18 made of its own length (4), type (2), transaction descriptor (8) and request count
// (4).
QByteArray AllHeaders()
{
    return Le(22, 4) + Le(18, 4) + Le(2, 2) + Le(0, 8) + Le(1, 4);
}

// The name's length is one byte counting characters, while the value's length is two bytes
// counting bytes, so "NEW" is announced as 6. The declared maximum of 8000 bytes limits the value
// to 4000 characters. The five bytes after the maximum are the collation that TDS requires for
// character types.
QByteArray NVarCharParameter(const QString& name, const QString& value)
{
    return char(name.size()) + Ucs2(name) + QByteArray(1, '\0') + QByteArray(1, '\xe7') + Le(8000, 2) +
           QByteArray::fromHex("0408d00000") + Le(quint64(value.size() * 2), 2) + Ucs2(value);
}

// The integer goes out as the nullable type, which gives a size twice: the declared maximum, then
// the actual size before the value. Both are 4 here.
QByteArray IntParameter(const QString& name, qint32 value)
{
    return char(name.size()) + Ucs2(name) + QByteArray::fromHex("002604") + QByteArray(1, '\x04') + Le(quint32(value), 4);
}

} // namespace

// The macro specialises a Qt template and so has to stand outside the unnamed namespace, though it
// can still name the types in there.
Q_DECLARE_METATYPE(Way)
Q_DECLARE_METATYPE(KeyBinding)
Q_DECLARE_METATYPE(CardBinding)

class tst_TdsTestServer : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void updateEveryWayFreeTdsSendsIt_data();
    void updateEveryWayFreeTdsSendsIt();
    void statementNotUnderstoodIsAnErrorToken();
    void procedureByNameIsServedAsByNumber();
    void unreadableMessageClosesTheConnection();
    void attentionIsAcknowledged();

private:
    std::unique_ptr<TdsTestServer> server;
    std::unique_ptr<OdbcClient> client;
};

// Runs before every data row, so requests, errors and rows never carry over. A failure here makes
// Qt Test skip the test function itself, which may thus rely on a connected client.
void tst_TdsTestServer::init()
{
    server = std::make_unique<TdsTestServer>();
    QVERIFY2(server->Listen({QHostAddress::LocalHost}), qPrintable(server->ListenError()));
    client = std::make_unique<OdbcClient>();
    const QString error = client->Connect(server->Port());
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void tst_TdsTestServer::cleanup()
{
    // The client goes first because its destructor disconnects, and the server should still be
    // there to take that.
    client.reset();
    server.reset();
}

void tst_TdsTestServer::updateEveryWayFreeTdsSendsIt_data()
{
    QTest::addColumn<Way>("way");
    QTest::addColumn<KeyBinding>("keyBinding");
    QTest::addColumn<CardBinding>("cardBinding");
    QTest::addColumn<bool>("storedValueToo"); // the 3-parameter update
    QTest::addColumn<QStringList>("kinds");

    // The first execution travels inside sp_prepexec, so three executions leave only two
    // sp_execute calls.
    const QStringList prepared{"sp_prepexec", "sp_execute", "sp_execute", "sp_unprepare"};
    // The statement is prepared before anything runs, so all three executions show up as
    // sp_execute.
    const QStringList described{"sp_prepare", "sp_execute", "sp_execute", "sp_execute", "sp_unprepare"};
    const QStringList direct{"sp_executesql", "sp_executesql", "sp_executesql"};
    using enum Way;
    QTest::newRow("prepared once, int key, varchar") << PreparedOnce << KeyBinding::Int << CardBinding::VarChar << false << prepared;
    QTest::newRow("prepared once, int key, varchar, stored value") << PreparedOnce << KeyBinding::Int << CardBinding::VarChar << true << prepared;
    QTest::newRow("prepared once, bigint key, nvarchar, stored value") << PreparedOnce << KeyBinding::BigInt << CardBinding::NVarChar << true << prepared;
    QTest::newRow("prepared once, numeric key, char, stored value") << PreparedOnce << KeyBinding::Numeric << CardBinding::Char << true << prepared;
    QTest::newRow("prepared once, text key, nchar, stored value") << PreparedOnce << KeyBinding::Text << CardBinding::NChar << true << prepared;
    QTest::newRow("described first, numeric key, nvarchar") << PreparedAndDescribed << KeyBinding::Numeric << CardBinding::NVarChar << false << described;
    QTest::newRow("described first, bigint key, varchar, stored value") << PreparedAndDescribed << KeyBinding::BigInt << CardBinding::VarChar << true << described;
    QTest::newRow("direct, int key, nvarchar") << Direct << KeyBinding::Int << CardBinding::NVarChar << false << direct;
    QTest::newRow("direct, numeric key, varchar, stored value") << Direct << KeyBinding::Numeric << CardBinding::VarChar << true << direct;
}

// Two rows rewritten, each found by its key (and its stored value as read: trailing blanks and
// case aside); with the stored value, a third execution that names a value no longer stored
// changes nothing. The server's record names the requests as FreeTDS sent them.
void tst_TdsTestServer::updateEveryWayFreeTdsSendsIt()
{
    QFETCH(Way, way);
    QFETCH(KeyBinding, keyBinding);
    QFETCH(CardBinding, cardBinding);
    QFETCH(bool, storedValueToo);
    QFETCH(QStringList, kinds);

    TdsTestServer::TableLayout layout;
    QStringList keys{"1", "2"};
    if (keyBinding == KeyBinding::BigInt) {
        layout.keyType = TdsTestServer::KeyType::BigInt;
        keys = QStringList{"5000000001", "5000000002"};
    } else if (keyBinding == KeyBinding::Numeric) {
        // Beyond a double's 53 bits: compared as exact numbers.
        layout.keyType = TdsTestServer::KeyType::Numeric;
        // These are 2^53 and 2^53 + 1. Read as doubles both become the first, and an update meant
        // for one row would match two.
        keys = QStringList{"9007199254740992", "9007199254740993"};
    }
    // The second value has capitals and trailing blanks, while its update below names "def"; it is
    // found only if the comparison ignores both.
    server->SetTable(layout, {{keys[0], "abc"}, {keys[1], "DEF  "}});

    const QString sql = storedValueToo
                            ? QStringLiteral("UPDATE VIPCardMaster SET VCM_CardID = ? WHERE VCM_ID = ? AND VCM_CardID = ?")
                            : QStringLiteral("UPDATE VIPCardMaster SET VCM_CardID = ? WHERE VCM_ID = ?");
    SQLHSTMT stmt = client->Statement();
    // Has to outlive every execution, as the statement keeps pointers into it; it is freed further
    // down while this is still in scope.
    Buffers b;
    BindCard(stmt, 1, cardBinding, b.card, b.wideCard, &b.cardLength);
    switch (keyBinding) {
    case KeyBinding::Int:
        SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &b.intKey, 0, &b.keyLength);
        break;
    case KeyBinding::BigInt:
        SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &b.bigKey, 0, &b.keyLength);
        break;
    case KeyBinding::Numeric:
        b.keyLength = SQL_NTS;
        SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_NUMERIC, 18, 0, b.textKey, sizeof b.textKey, &b.keyLength);
        break;
    case KeyBinding::Text:
        b.keyLength = SQL_NTS;
        SQLBindParameter(stmt, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, b.textKey, sizeof b.textKey, &b.keyLength);
        break;
    }
    if (storedValueToo)
        BindCard(stmt, 3, cardBinding, b.old, b.wideOld, &b.oldLength);

    const QByteArray sqlText = sql.toUtf8();
    if (way != Way::Direct)
        QVERIFY2(SQL_SUCCEEDED(SQLPrepareA(stmt, (SQLCHAR*)sqlText.constData(), SQL_NTS)), qPrintable(client->Error()));
    if (way == Way::PreparedAndDescribed) {
        SQLSMALLINT columns = -1;
        // Asking for the column count before any execution makes the driver prepare the statement
        // on the server at once, which is what sets this way apart. An update returns no columns,
        // and the starting -1 shows whether the call wrote a count at all.
        QVERIFY2(SQL_SUCCEEDED(SQLNumResultCols(stmt, &columns)), qPrintable(client->Error()));
        QCOMPARE(columns, SQLSMALLINT(0));
    }

    struct Execution {
        int row;
        QString card;
        QString old;
        SQLLEN changed;
    };
    // The third execution names "abc", which the first has already replaced with "N1". With the
    // stored value in the condition it matches nothing and changes 0 rows; without it the key
    // alone matches and 1 row changes.
    const QList<Execution> executions{
        {0, "N1", "ABC", 1}, {1, "n2", "def", 1}, {0, "N3", "abc", storedValueToo ? 0 : 1}};
    for (const Execution& e : executions) {
        SetCard(cardBinding, b.card, b.wideCard, e.card);
        SetCard(cardBinding, b.old, b.wideOld, e.old);
        // All key buffers are filled whatever the binding. For 5000000001 toInt overflows and
        // gives 0, which does not matter because intKey is not bound in that case.
        b.intKey = keys[e.row].toInt();
        b.bigKey = keys[e.row].toLongLong();
        qstrncpy(b.textKey, keys[e.row].toLatin1().constData(), sizeof b.textKey);
        const SQLRETURN rc = way == Way::Direct ? SQLExecDirectA(stmt, (SQLCHAR*)sqlText.constData(), SQL_NTS)
                                                : SQLExecute(stmt);
        QVERIFY2(SQL_SUCCEEDED(rc), qPrintable(client->Error()));
        // Starts at -1 so that a row count the driver never filled in cannot pass for 0, a result
        // expected below.
        SQLLEN changed = -1;
        SQLRowCount(stmt, &changed);
        QCOMPARE(changed, e.changed);
        // Closes the finished execution but keeps the bindings and the prepared statement, which
        // the next turn needs.
        SQLFreeStmt(stmt, SQL_CLOSE);
    }
    // Freed here rather than in cleanup, because the expected list of requests ends with
    // sp_unprepare.
    client->Free();

    const QList<TdsTestServer::Row> rows = server->Rows();
    QCOMPARE(rows.size(), 2);
    // Trimmed because the fixed-length bindings can pad the value with blanks. "N3" remains only
    // when the third execution was allowed to change the row.
    QCOMPARE(rows[0].card.value_or(QString()).trimmed(), storedValueToo ? QStringLiteral("N1") : QStringLiteral("N3"));
    QCOMPARE(rows[1].card.value_or(QString()).trimmed(), QStringLiteral("n2"));

    // Keeps just the procedure calls; the pre-login and login from init are in the same record.
    const auto sent = [this] {
        QStringList names;
        for (const auto& request : server->Requests())
            if (request.kind == TdsTestServer::RequestKind::Rpc)
                names << TdsTestServer::KindName(request);
        return names;
    };
    // Retries, since the server may record the last request after the client's call has returned.
    QTRY_COMPARE(sent(), kinds);
    // The values as decoded from the first execution: the last two or three parameters.
    const QList<TdsTestServer::Request> requests = server->Requests();
    // Picked by its answer rather than by position, because in the described way a prepare call
    // without values comes first.
    const auto executed = std::find_if(requests.cbegin(), requests.cend(), [](const auto& request) {
        return request.answer.startsWith(QStringLiteral("updated"));
    });
    QVERIFY(executed != requests.cend());
    // The values are taken from the end: what precedes them, such as a handle, the SQL text or the
    // declarations, differs from one procedure to the next.
    const qsizetype count = storedValueToo ? 3 : 2;
    QVERIFY(executed->parameters.size() >= count);
    const auto values = executed->parameters.mid(executed->parameters.size() - count);
    QCOMPARE(values[0].value.value.toString().trimmed(), QStringLiteral("N1"));
    // Compared as text, so a numeric key that lost its last digit on the way would be noticed.
    QCOMPARE(values[1].value.value.toString(), keys[0]);
    if (storedValueToo)
        QCOMPARE(values[2].value.value.toString().trimmed(), QStringLiteral("ABC"));
    QVERIFY2(server->Errors().isEmpty(), qPrintable(server->Errors().join(u'\n')));
}

// A statement the server was not made for: an error the client sees, recorded for the test.
void tst_TdsTestServer::statementNotUnderstoodIsAnErrorToken()
{
    SQLHSTMT stmt = client->Statement();
    const SQLRETURN rc = SQLExecDirectA(stmt, (SQLCHAR*)"DELETE FROM VIPCardMaster", SQL_NTS);
    QCOMPARE(rc, SQLRETURN(SQL_ERROR));
    QVERIFY2(client->Error().contains(QStringLiteral("does not understand")), qPrintable(client->Error()));
    // The refusal is recorded as well as answered, so the tests that require an empty error list
    // also catch a statement the server does not know.
    QCOMPARE(server->Errors().size(), 1);
    QVERIFY2(server->Errors()[0].contains(QStringLiteral("DELETE FROM VIPCardMaster")), qPrintable(server->Errors()[0]));
}

// sp_executesql named in full, as a client of TDS 7.0 sends it, rather than by its number.
void tst_TdsTestServer::procedureByNameIsServedAsByNumber()
{
    server->SetTable({}, {{"1", "abc"}, {"2", "def"}});
    RawClient raw;
    QVERIFY(raw.Connect(server->Port()));
    QVERIFY(raw.LogIn());
    const QString name = QStringLiteral("sp_executesql");
    // After the headers come the name's length in characters, the name and two bytes of option
    // flags. The parameters follow in the order sp_executesql expects: the statement, the
    // declarations, then the values.
    const QByteArray rpc = AllHeaders() + Le(quint64(name.size()), 2) + Ucs2(name) + Le(0, 2) +
                           NVarCharParameter({}, QStringLiteral("UPDATE VIPCardMaster SET VCM_CardID = @c WHERE VCM_ID = @k")) +
                           NVarCharParameter({}, QStringLiteral("@c nvarchar(20), @k int")) +
                           NVarCharParameter(QStringLiteral("@c"), QStringLiteral("NEW")) + IntParameter(QStringLiteral("@k"), 2);
    raw.Send(0x03, rpc);
    QVERIFY(!raw.Reply().isEmpty());

    const TdsTestServer::Request last = server->Requests().last();
    QCOMPARE(last.procName, name);
    // No number was sent, so 0 together with the name shows that the call was recognised by name.
    QCOMPARE(last.procId, 0);
    QCOMPARE(last.answer, QStringLiteral("updated 1"));
    const QList<TdsTestServer::Row> expected{{"1", "abc"}, {"2", "NEW"}};
    QCOMPARE(server->Rows(), expected);
    QVERIFY2(server->Errors().isEmpty(), qPrintable(server->Errors().join(u'\n')));
}

// An RPC cut short inside its parameters: recorded, and the connection closed at once.
void tst_TdsTestServer::unreadableMessageClosesTheConnection()
{
    RawClient raw;
    QVERIFY(raw.Connect(server->Port()));
    QVERIFY(raw.LogIn());
    // A name length of 0xFFFF says that a procedure number follows instead of a name, here 10 for
    // sp_executesql. The only parameter ends right after its type byte, where its maximum length
    // should come.
    raw.Send(0x03, AllHeaders() + Le(0xFFFF, 2) + Le(10, 2) + Le(0, 2) + QByteArray::fromHex("0000e7"));
    QVERIFY(raw.Reply().isEmpty());
    QTRY_COMPARE(server->Errors().size(), 1);
    QVERIFY2(server->Errors()[0].contains(QStringLiteral("cannot read")), qPrintable(server->Errors()[0]));
}

// A cancel (attention) is answered with a DONE carrying the attention flag.
void tst_TdsTestServer::attentionIsAcknowledged()
{
    RawClient raw;
    QVERIFY(raw.Connect(server->Port()));
    QVERIFY(raw.LogIn());
    // A cancel has no payload, so the packet is just its 8-byte header.
    raw.Send(0x06, {});
    const QByteArray reply = raw.Reply();
    // fd is the DONE token; the two status bytes after it come low byte first, so 20 00 is 0x0020,
    // the attention flag.
    QCOMPARE(reply.left(3), QByteArray::fromHex("fd2000"));
    QCOMPARE(server->Requests().last().kind, TdsTestServer::RequestKind::Attention);
}

// The sockets and the retrying checks need an application object with an event loop, but no window
// is shown.
QTEST_GUILESS_MAIN(tst_TdsTestServer)
#include "tst_TdsTestServer.moc"
