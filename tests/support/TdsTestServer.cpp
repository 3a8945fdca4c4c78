/*
 * Speaks enough of the TDS protocol on loopback for a database driver to log in, select the card
 * rows of one in-memory table and update them. A worker thread owns the listening sockets and a
 * Session per client; a Session joins packets into messages and expects a pre-login, then a login,
 * then batches and procedure calls. Both kinds of request end in Execute, which recognizes a few
 * statements by pattern. The table, the prepared faults and the record of requests sit in one
 * State, shared by the sessions and the public methods under its mutex.
 */
#include "TdsTestServer.h"

#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <utility>

// Formats as the published MS-TDS description gives them; all integers little-endian except the
// packet header's length and the login acknowledgement's version.

namespace {

using Value = TdsTestServer::Value;
using Kind = TdsTestServer::Value::Kind;

// The first byte of a packet header, telling what the message is. The server sends its own
// messages as kReply, whatever they answer.
enum PacketType : quint8 {
    kSqlBatch = 0x01, kRpc = 0x03, kReply = 0x04, kAttention = 0x06, kLogin7 = 0x10, kPreLogin = 0x12,
};

// The byte that opens each item in a reply; the driver reads the rest of the item by it, so a
// wrong length or width after it spoils everything that follows.
enum Token : quint8 {
    kColMetadata = 0x81, kError = 0xAA, kLoginAck = 0xAD, kReturnValue = 0xAC, kReturnStatus = 0x79,
    kRow = 0xD1, kEnvChange = 0xE3, kDone = 0xFD, kDoneProc = 0xFE, kDoneInProc = 0xFF,
};

// Bits of a DONE token's status, which may be combined. kDoneMore promises further tokens, and
// kDoneCount tells the driver that the row count is meant to be read.
enum DoneStatus : quint16 { kDoneFinal = 0, kDoneMore = 0x01, kDoneError = 0x02, kDoneCount = 0x10, kDoneAttn = 0x20 };
// The command a DONE token reports, so the driver knows what kind of statement the row count
// belongs to.
enum : quint16 { kCmdSelect = 0xC1, kCmdUpdate = 0xC5, kCmdRpc = 0xE0, kCmdSet = 0xB9 };

// Chinese_PRC_CI_AS: LCID 0x0804, ignore case, kana and width; code page 936.
const QByteArray kCollation = QByteArray::fromHex("0408d00000");

const char kServerName[] = "TDSTEST";

// Thrown while a client's message is being read. Session::Read catches it, notes it among the
// errors and closes the connection.
struct ParseError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// An exact number, mantissa divided by ten to the power of scale: 12.50 is mantissa 1250 with
// scale 2.
struct Decimal {
    qint64 mantissa = 0;
    int scale = 0;
};

// Ten to the power of n; 1 when n is zero or negative. The result must fit 64 bits, so n may be 18
// at most.
qint64 Pow10(int n)
{
    qint64 p = 1;
    while (n-- > 0)
        p *= 10;
    return p;
}

// Reads an optional sign, digits and an optional point, with blanks allowed around them. "-12.50"
// gives mantissa -1250 and scale 2; a lone point, an exponent or any other text gives no value.
std::optional<Decimal> ParseDecimal(QString text)
{
    text = text.trimmed();
    static const QRegularExpression number(QStringLiteral(R"(^([+-]?)(\d*)(?:\.(\d*))?$)"));
    const auto match = number.match(text);
    if (!match.hasMatch() || (match.captured(2).isEmpty() && match.captured(3).isEmpty()))
        return std::nullopt;
    const QString digits = match.captured(2) + match.captured(3);
    // Eighteen digits always fit a qint64, so the conversion below cannot overflow. Leading zeros
    // count towards the limit.
    if (digits.size() > 18)
        return std::nullopt;
    Decimal d{digits.isEmpty() ? 0 : digits.toLongLong(), int(match.captured(3).size())};
    if (match.captured(1) == u"-")
        d.mantissa = -d.mantissa;
    return d;
}

// The reverse of ParseDecimal: writes the mantissa with the point placed scale digits from the
// right.
QString DecimalText(qint64 mantissa, int scale)
{
    const bool negative = mantissa < 0;
    QString digits = QString::number(negative ? -mantissa : mantissa);
    if (scale > 0) {
        // Zeros in front leave one digit before the point: mantissa 5 with scale 2 becomes "005",
        // then "0.05".
        if (digits.size() <= scale)
            digits = QString(scale + 1 - digits.size(), u'0') + digits;
        digits.insert(digits.size() - scale, u'.');
    }
    return negative ? u'-' + digits : digits;
}

// Brings both numbers to the larger scale and compares the mantissas: 1.5 and 1.50 become 150 and
// 150, hence equal.
int CompareDecimal(Decimal a, Decimal b)
{
    const int scale = std::max(a.scale, b.scale);
    const qint64 x = a.mantissa * Pow10(scale - a.scale);
    const qint64 y = b.mantissa * Pow10(scale - b.scale);
    return x < y ? -1 : x > y ? 1 : 0;
}

// Takes off blanks at the end alone, as SQL Server ignores them when it compares strings; tabs and
// blanks in front stay.
QString WithoutTrailingBlanks(QString text)
{
    while (text.endsWith(u' '))
        text.chop(1);
    return text;
}

QByteArray ToGbk(const QString& text)
{
    QStringEncoder encoder("GBK");
    return encoder.encode(text);
}

QString FromGbk(const QByteArray& bytes)
{
    QStringDecoder decoder("GBK");
    return decoder.decode(bytes);
}

// A char(n) column holds its values padded with blanks to n bytes.
QString Stored(const TdsTestServer::TableLayout& layout, const QString& card)
{
    // A varchar value is kept as it came, trailing blanks included.
    if (layout.cardType != TdsTestServer::CardType::Char)
        return card;
    // The length is counted in GBK bytes, where a Chinese character takes two: "123" in char(24)
    // gets 21 blanks. A value already longer than the column is not cut here.
    return card + QString(std::max<qsizetype>(0, layout.cardLength - ToGbk(card).size()), u' ');
}

QString FromUcs2(const QByteArray& bytes)
{
    // Takes the bytes as UTF-16 in the host's own order, so it relies on a little-endian machine.
    // An odd last byte is dropped.
    return QString(reinterpret_cast<const QChar*>(bytes.constData()), bytes.size() / 2);
}

// Writes each UTF-16 unit with its low byte first, whatever the host's byte order.
QByteArray Ucs2(const QString& text)
{
    QByteArray bytes;
    for (const QChar c : text) {
        bytes.append(char(c.unicode() & 0xFF));
        bytes.append(char(c.unicode() >> 8));
    }
    return bytes;
}

// A cursor over one message. Reads move it forward and throw ParseError rather than run past the
// end, so the parsing code needs no length checks of its own.
class Reader {
public:
    // Keeps a reference, not a copy: the byte array must outlive the reader.
    explicit Reader(const QByteArray& data, qsizetype pos = 0) : data_(data), pos_(pos) {}

    qsizetype Pos() const { return pos_; }
    qsizetype Left() const { return data_.size() - pos_; }
    bool AtEnd() const { return pos_ >= data_.size(); }

    QByteArray Bytes(qsizetype n)
    {
        // A negative count is refused as well, which covers a numeric or text length that was
        // worked out wrongly from the message.
        if (n < 0 || n > Left())
            throw ParseError(QStringLiteral("message ends inside a field at byte %1").arg(pos_).toStdString());
        const QByteArray bytes = data_.mid(pos_, n);
        pos_ += n;
        return bytes;
    }
    quint8 U8() { return quint8(Bytes(1)[0]); }
    // Looks at the next byte without taking it; HandleRpc needs this to tell a separator from the
    // start of a parameter.
    quint8 PeekU8() const
    {
        if (Left() < 1)
            throw ParseError("message ends early");
        return quint8(data_[pos_]);
    }
    quint64 Le(int n)
    {
        const QByteArray b = Bytes(n);
        quint64 v = 0;
        // Goes from the last byte to the first, since the last is the most significant: 04 08
        // gives 0x08, then 0x0804.
        for (int i = n - 1; i >= 0; --i)
            v = (v << 8) | quint8(b[i]);
        return v;
    }
    quint16 U16() { return quint16(Le(2)); }
    quint32 U32() { return quint32(Le(4)); }
    quint64 U64() { return Le(8); }
    // The length byte counts characters, so twice as many bytes follow.
    QString BVarChar() { return FromUcs2(Bytes(qsizetype(U8()) * 2)); }

private:
    const QByteArray& data_;
    qsizetype pos_;
};

// Builds a message piece by piece; each method returns the writer so that fields can be chained in
// the order they go on the wire.
class Writer {
public:
    QByteArray bytes;

    Writer& U8(unsigned v) { bytes.append(char(v & 0xFF)); return *this; }
    Writer& Le(quint64 v, int n)
    {
        for (int i = 0; i < n; ++i)
            U8(unsigned(v >> (8 * i)));
        return *this;
    }
    Writer& U16(quint16 v) { return Le(v, 2); }
    Writer& U32(quint32 v) { return Le(v, 4); }
    // Most significant byte first, as the login acknowledgement wants its version: 0x74000004 goes
    // out as 74 00 00 04.
    Writer& Be32(quint32 v)
    {
        for (int i = 3; i >= 0; --i)
            U8(v >> (8 * i));
        return *this;
    }
    Writer& Raw(const QByteArray& b) { bytes.append(b); return *this; }
    // Has one byte for the number of characters, so the text may be 255 characters long at most.
    Writer& BVarChar(const QString& s) { U8(unsigned(s.size())); return Raw(Ucs2(s)); }
    // Like BVarChar, but with a two-byte character count, for longer texts such as error messages.
    Writer& UsVarChar(const QString& s) { U16(quint16(s.size())); return Raw(Ucs2(s)); }
};

// A token with a two-byte length before its body.
QByteArray LengthToken(quint8 token, const QByteArray& body)
{
    // The length counts the body alone, not the token byte or the length itself, and must fit 16
    // bits.
    Writer w;
    w.U8(token).U16(quint16(body.size())).Raw(body);
    return w.bytes;
}

// Bytes a numeric value takes on the wire: one for the sign and 4, 8, 12 or 16 for the magnitude.
// Precision 10 needs 9.
int NumericSize(int precision)
{
    return precision <= 9 ? 5 : precision <= 19 ? 9 : precision <= 28 ? 13 : 17;
}

QString ProcName(int id)
{
    // The position in the list is the procedure's number, so the order must not change: 12 is
    // sp_execute. The empty first entry takes up number 0.
    static const QStringList names = {
        {}, "sp_cursor", "sp_cursoropen", "sp_cursorprepare", "sp_cursorexecute", "sp_cursorprepexec",
        "sp_cursorunprepare", "sp_cursorfetch", "sp_cursoroption", "sp_cursorclose", "sp_executesql",
        "sp_prepare", "sp_execute", "sp_prepexec", "sp_prepexecrpc", "sp_unprepare"};
    return id > 0 && id < names.size() ? names[id] : QStringLiteral("proc %1").arg(id);
}

// What a statement did, for the answer and the record.
struct Outcome {
    QByteArray tokens;   // result tokens before the closing DONE (column metadata, rows)
    // Stays as it is for driver settings; Select and Update put in their own command.
    quint16 command = kCmdSet;
    // Whether the closing DONE marks its row count as valid. An update that matched nothing still
    // sets it, with a count of 0.
    bool counted = false;
    quint64 rows = 0;
    int errorNumber = 0; // 0: no error
    QString errorText;
    // A short text for the request's record, such as "rows 3" or "updated 1". KindsAfterSelect
    // depends on the "rows " form.
    QString answer;
};

} // namespace

// ---------------------------------------------------------------------------------------------

struct TdsTestServer::State {
    // Guards the fields below between the worker thread and the test's thread. It is not
    // recursive, so code that holds it must not call Error or Record, which lock it themselves.
    mutable QMutex mutex;
    // How far a connection is let through before the server closes it. Each session copies it when
    // the client connects.
    Stage stage = Stage::Full;
    quint32 version = 0x74000004;
    TableLayout layout;
    QList<Row> rows;
    // An update error a test has ordered for one key; Update uses it once and then drops it.
    struct Failure {
        QString key;
        int number = 0;
        QString message;
    };
    std::optional<Failure> failure;
    // A card change that the next Select carries out behind the client's back, once.
    std::optional<Row> changeAfterSelect;
    QList<Request> requests;
    QList<QByteArray> preLogins;
    QList<Login> logins;
    QStringList errors;
    // Counts up with each accepted connection and also supplies the connection's number, so
    // ClearRecord leaves it alone.
    int connections = 0;
    // Connections not yet gone. A session takes itself off exactly once, in Gone.
    int open = 0;
    quint16 port = 0;
    QString listenError;
    // Handles start at 1, so the 0 that sp_execute falls back to without parameters finds no
    // statement. They are numbered across connections, not per session.
    int nextHandle = 1;
    // What sp_execute needs to run a statement again: its text and the parameter names declared
    // with it, in order.
    struct Prepared {
        QString sql;
        QStringList names;
    };
    QMap<int, Prepared> prepared;
};

namespace {

using State = TdsTestServer::State;
using Row = TdsTestServer::Row;
using Parameter = TdsTestServer::Parameter;
using Request = TdsTestServer::Request;

// Orders keys as numbers when both can be read as such, so "9" comes before "10" and "7" equals
// "7.0"; otherwise it compares them as text.
int CompareKeys(const QString& a, const QString& b)
{
    const auto x = ParseDecimal(a);
    const auto y = ParseDecimal(b);
    if (x && y)
        return CompareDecimal(*x, *y);
    return a.compare(b);
}

// One client connection, living on the server's thread.
class Session : public QObject {
public:
    Session(QObject* parent, QTcpSocket* socket, std::shared_ptr<State> state, int number)
        : QObject(parent), socket_(socket), state_(std::move(state)), number_(number)
    {
        // The socket was a child of the listening server; as the session's child it is destroyed
        // with the session.
        socket_->setParent(this);
        {
            QMutexLocker lock(&state_->mutex);
            // Copied once here, so a later SetStage or SetTdsVersion changes new connections and
            // leaves this one as it began.
            stage_ = state_->stage;
            version_ = state_->version;
        }
        connect(socket_, &QTcpSocket::readyRead, this, &Session::Read);
        connect(socket_, &QTcpSocket::disconnected, this, &Session::Gone);
    }

private:
    // Ends the session. It can be reached twice, through the socket's signal and through Close,
    // and the flag keeps the open count from being lowered twice.
    void Gone()
    {
        if (gone_)
            return;
        gone_ = true;
        {
            QMutexLocker lock(&state_->mutex);
            --state_->open;
        }
        // Deletion waits for the event loop, because Read may still be running further up the
        // stack and looks at gone_ next.
        deleteLater();
    }

    void Close()
    {
        // Aborting may already report the disconnection and run Gone; the call after it covers a
        // socket that gives no signal.
        socket_->abort();
        Gone();
    }

    // Notes something a client did that the server does not expect, for a test to find through
    // Errors. Locks the mutex, so the caller must not hold it.
    void Error(const QString& what)
    {
        QMutexLocker lock(&state_->mutex);
        state_->errors << QStringLiteral("connection %1: %2").arg(number_).arg(what);
    }

    // Adds the connection's number and appends the request to the shared record. Callers do this
    // before they send the reply, so a test that has seen the answer also finds the request.
    void Record(Request request)
    {
        request.connection = number_;
        QMutexLocker lock(&state_->mutex);
        state_->requests << request;
    }

    // From 7.2 on, row counts take 8 bytes instead of 4, and user types and an error's line number
    // 4 instead of 2. The tokens must follow the version announced at login.
    bool Tds72() const { return version_ >= 0x72000000; }

    void Read()
    {
        // TCP delivers bytes in pieces of any size, so they gather here until a whole packet is
        // present; one read may also hold several packets.
        buffer_ += socket_->readAll();
        while (!gone_ && buffer_.size() >= 8) {
            // The length is big-endian and includes the 8-byte header: 00 20 means 32 bytes, 24 of
            // them payload.
            const int length = (quint8(buffer_[2]) << 8) | quint8(buffer_[3]);
            // Must be refused: with a length of 0 nothing would be removed from the buffer and the
            // loop would not end.
            if (length < 8) {
                Error(QStringLiteral("packet length %1 is less than its header").arg(length));
                Close();
                return;
            }
            // The rest of the packet is still on its way; what has come stays in the buffer for
            // the next call.
            if (buffer_.size() < length)
                return;
            const quint8 type = quint8(buffer_[0]);
            const quint8 status = quint8(buffer_[1]);
            message_ += buffer_.mid(8, length - 8);
            buffer_.remove(0, length);
            // Bit 0x01 marks the last packet of a message. Until it comes, the payloads are strung
            // together in message_.
            if (!(status & 0x01))
                continue;
            // Empties message_ before the handling starts, so the next message begins with nothing
            // left over, whatever happens below.
            const QByteArray message = std::exchange(message_, {});
            try {
                Handle(type, message);
            } catch (const ParseError& e) {
                Error(QStringLiteral("cannot read a message of type 0x%1: %2")
                          .arg(type, 2, 16, QChar(u'0'))
                          .arg(QString::fromStdString(e.what())));
                // After a message that cannot be read, the conversation has no known state to go
                // on from. Closing sets gone_, which ends the loop.
                Close();
            }
        }
    }

    // Cuts a reply into packets of the agreed size and marks the last. With 4096-byte packets,
    // 5000 bytes go out as payloads of 4088 and 912.
    void Send(const QByteArray& payload)
    {
        const qsizetype chunk = packetSize_ - 8;
        qsizetype pos = 0;
        // Runs at least once, so an empty payload still gives one packet with the end mark.
        do {
            const qsizetype n = std::min(chunk, payload.size() - pos);
            const bool last = pos + n >= payload.size();
            Writer header;
            header.U8(kReply).U8(last ? 0x01 : 0x00);
            header.U8(unsigned((n + 8) >> 8)).U8(unsigned(n + 8));
            // Session id (a fixed one, high byte first), the packet number, which wraps after 255,
            // and the unused window byte.
            header.U8(0x00).U8(0x37).U8(++packetId_).U8(0);
            socket_->write(header.bytes + payload.mid(pos, n));
            pos += n;
        } while (pos < payload.size());
        socket_->flush();
    }

    // Takes a whole message through the connection's stages: first the pre-login, then the login,
    // and after that requests in any order.
    void Handle(quint8 type, const QByteArray& message)
    {
        if (!preLoginSeen_) {
            // Set before the type is looked at, since the first message counts as the pre-login
            // attempt even if it is something else.
            preLoginSeen_ = true;
            {
                QMutexLocker lock(&state_->mutex);
                state_->preLogins << message;
            }
            if (type != kPreLogin) {
                Record({TdsTestServer::RequestKind::Other, 0, {}, {}, 0, {}, QStringLiteral("closed")});
                Error(QStringLiteral("first message is of type 0x%1, not a pre-login").arg(type, 2, 16, QChar(u'0')));
                Close();
                return;
            }
            Record({TdsTestServer::RequestKind::PreLogin, 0, {}, {}, 0, {},
                    stage_ == TdsTestServer::Stage::PreLogin ? QStringLiteral("closed") : QStringLiteral("ok")});
            // At this stage the client gets no answer at all, which lets a test see how it takes a
            // server that hangs up at once.
            if (stage_ == TdsTestServer::Stage::PreLogin) {
                Close();
                return;
            }
            Send(PreLoginReply());
            return;
        }
        if (!loggedIn_) {
            if (type != kLogin7) {
                Error(QStringLiteral("message of type 0x%1 where a LOGIN7 belongs").arg(type, 2, 16, QChar(u'0')));
                Close();
                return;
            }
            HandleLogin(message);
            return;
        }
        switch (type) {
        case kSqlBatch:
            HandleBatch(message);
            break;
        case kRpc:
            HandleRpc(message);
            break;
        case kAttention:
            Record({TdsTestServer::RequestKind::Attention, 0, {}, {}, 0, {}, QStringLiteral("ok")});
            // The driver waits for a DONE with the attention bit after it cancels; without it, it
            // would not know where the old answer ends. Requests are answered in full as they
            // arrive, so there is nothing to stop.
            Send(Done(kDone, kDoneAttn, 0, 0));
            break;
        default:
            Record({TdsTestServer::RequestKind::Other, 0, {}, {}, 0, {}, QStringLiteral("closed")});
            Error(QStringLiteral("message of type 0x%1 is not understood").arg(type, 2, 16, QChar(u'0')));
            Close();
        }
    }

    QByteArray PreLoginReply() const
    {
        // VERSION, ENCRYPTION (not supported: the login and all after it go in clear), INSTOPT, MARS.
        const QList<std::pair<quint8, QByteArray>> options = {
            {0x00, ProgramVersion() + QByteArray(2, '\0')},
            {0x01, QByteArray(1, '\x02')},
            {0x02, QByteArray(1, '\0')},
            {0x04, QByteArray(1, '\0')},
        };
        Writer head;
        QByteArray data;
        // Each of the four entries takes 5 bytes (option, offset, length) and the end mark one, so
        // the data starts at 21. The version's 6 bytes lie at 21, the encryption byte at 27, and
        // the last two at 28 and 29.
        const int start = int(options.size()) * 5 + 1;
        for (const auto& [option, value] : options) {
            head.U8(option);
            const int offset = start + int(data.size());
            // Offsets and lengths are big-endian here, unlike the fields of the later messages.
            head.U8(unsigned(offset >> 8)).U8(unsigned(offset));
            head.U8(unsigned(value.size() >> 8)).U8(unsigned(value.size()));
            data += value;
        }
        // Ends the option list; the values follow straight after it.
        head.U8(0xFF);
        return head.bytes + data;
    }

    // Major, minor, build of the SQL Server that speaks the version.
    QByteArray ProgramVersion() const
    {
        // The top byte holds the protocol version. Used both in the pre-login reply and in the
        // login acknowledgement, so the two agree.
        switch (version_ >> 24) {
        case 0x71: return QByteArray::fromHex("080007f7");   // 2000, 8.0.2039
        case 0x72: return QByteArray::fromHex("09000fc3");   // 2005, 9.0.4035
        case 0x73: return QByteArray::fromHex("0a000fa0");   // 2008, 10.0.4000
        default: return QByteArray::fromHex("100003e8");     // 2022, 16.0.1000
        }
    }

    // Reads a text through the pair of 16-bit numbers at the given position: its offset from the
    // start of the message and its length in characters.
    QString LoginString(const QByteArray& m, int at)
    {
        Reader r(m, at);
        const quint16 offset = r.U16();
        const quint16 chars = r.U16();
        // Checked by hand because mid would quietly return a shorter text instead of failing.
        if (offset + qsizetype(chars) * 2 > m.size())
            throw ParseError("a LOGIN7 string lies outside the message");
        return FromUcs2(m.mid(offset, qsizetype(chars) * 2));
    }

    void HandleLogin(const QByteArray& m)
    {
        // This minimum covers the fixed positions read below; the last of them, the database's
        // pair, ends at byte 72.
        if (m.size() < 94 - 8)
            throw ParseError("LOGIN7 is shorter than its fixed part");
        TdsTestServer::Login login;
        // Skips the message's own total length at the start.
        Reader r(m, 4);
        login.tdsVersion = r.U32();
        login.packetSize = int(r.U32());
        login.hostName = LoginString(m, 36);
        login.userName = LoginString(m, 40);
        login.passwordGiven = Reader(m, 46).U16() > 0; // its length only: the password is never read
        login.applicationName = LoginString(m, 48);
        login.serverName = LoginString(m, 52);
        login.language = LoginString(m, 64);
        login.database = LoginString(m, 68);
        {
            QMutexLocker lock(&state_->mutex);
            state_->logins << login;
        }
        const bool full = stage_ == TdsTestServer::Stage::Full;
        // Recorded with the fate it is about to meet, before the connection may be closed.
        Record({TdsTestServer::RequestKind::Login7, 0, {}, {}, 0, {}, full ? QStringLiteral("ok") : QStringLiteral("closed")});
        if (!full) {
            Close();
            return;
        }
        // A size outside 512 to 32767 is not taken over; the connection then stays at 4096.
        const int packetSize = login.packetSize >= 512 && login.packetSize <= 32767 ? login.packetSize : 4096;
        const QString database = login.database.isEmpty() ? QStringLiteral("master") : login.database;

        QByteArray reply;
        // Environment changes tell the driver its database (1), collation (7), language (2) and
        // packet size (4); the acknowledgement stands among them and a DONE ends the reply.
        reply += EnvChange(1, database, QStringLiteral("master"));
        // Collations came with 7.1, so an older protocol is not sent one. The value is raw bytes
        // with a length, and the old value is empty.
        if (version_ >= 0x71000000) {
            Writer collation;
            collation.U8(7).U8(unsigned(kCollation.size())).Raw(kCollation).U8(0);
            reply += LengthToken(kEnvChange, collation.bytes);
        }
        reply += EnvChange(2, QStringLiteral("us_english"), {});
        Writer ack;
        ack.U8(1).Be32(version_).BVarChar(QStringLiteral("Microsoft SQL Server")).Raw(ProgramVersion());
        reply += LengthToken(kLoginAck, ack.bytes);
        reply += EnvChange(4, QString::number(packetSize), QString::number(packetSize));
        reply += Done(kDone, kDoneFinal, 0, 0);
        Send(reply);
        // Changed after sending, so the login reply itself still goes in packets of the earlier
        // size and the next one uses the agreed size.
        packetSize_ = packetSize;
        loggedIn_ = true;
    }

    // The new value comes before the old one, each with its own character count.
    static QByteArray EnvChange(quint8 type, const QString& now, const QString& before)
    {
        Writer w;
        w.U8(type).BVarChar(now).BVarChar(before);
        return LengthToken(kEnvChange, w.bytes);
    }

    QByteArray Done(quint8 token, quint16 status, quint16 command, quint64 rows) const
    {
        Writer w;
        // The width of the row count must match the version, or the driver would take the
        // following token from the wrong place.
        w.U8(token).U16(status).U16(command).Le(rows, Tds72() ? 8 : 4);
        return w.bytes;
    }

    QByteArray ErrorToken(int number, const QString& text) const
    {
        Writer w;
        // After the number come state 1 and severity 16, an ordinary statement error that leaves
        // the connection usable. The procedure name is empty.
        w.U32(quint32(number)).U8(1).U8(16).UsVarChar(text).BVarChar(QString::fromLatin1(kServerName)).BVarChar({});
        // The line number, given as 1.
        w.Le(1, Tds72() ? 4 : 2);
        return LengthToken(kError, w.bytes);
    }

    // ALL_HEADERS comes first from 7.2 on; its total length cannot be the start of UCS-2 text
    // or of an RPC's name, so it is recognized without regard to the version.
    static qsizetype SkipAllHeaders(const QByteArray& m)
    {
        if (m.size() < 4)
            return 0;
        Reader r(m);
        const quint32 total = r.U32();
        // Text starting with "se" reads as 73 00 65 00, or 6619251, far beyond such a message's
        // size, so nothing is skipped. Headers of 22 bytes start with 22 and are skipped whole.
        if (total < 4 || total > quint32(m.size()))
            return 0;
        return qsizetype(total);
    }

    // Runs a plain SQL text. It carries no parameters, so an update with placeholders can come
    // through HandleRpc but not through here.
    void HandleBatch(const QByteArray& m)
    {
        const qsizetype start = SkipAllHeaders(m);
        Request request{TdsTestServer::RequestKind::SqlBatch, 0, FromUcs2(m.mid(start)), {}, 0, {}, {}, start > 0};
        const Outcome outcome = Execute(request.sql, {});
        request.answer = outcome.answer;
        // Comes before Send, so the record is complete when the client has its answer.
        Record(request);
        QByteArray reply = outcome.tokens;
        if (outcome.errorNumber)
            reply += ErrorToken(outcome.errorNumber, outcome.errorText) +
                     Done(kDone, kDoneError, outcome.command, 0);
        else
            reply += Done(kDone, outcome.counted ? kDoneCount : kDoneFinal, outcome.command, outcome.rows);
        Send(reply);
    }

    // ------------------------------------------------------------------ parameters of an RPC

    Value ReadFixed(Reader& r, int size, bool floating, bool isSigned = true)
    {
        // The bits are copied, not converted: the bytes on the wire already are an IEEE number of
        // 4 or 8 bytes.
        if (floating) {
            const quint64 bits = r.Le(size);
            if (size == 4) {
                float f;
                const quint32 b = quint32(bits);
                std::memcpy(&f, &b, 4);
                return {Kind::Float, double(f)};
            }
            double d;
            std::memcpy(&d, &bits, 8);
            return {Kind::Float, d};
        }
        quint64 v = r.Le(size);
        // Carries the sign into the upper bytes: a smallint FE FF reads as 65534, has bit 15 set
        // and becomes -2. Eight bytes are left out, as they are complete and a shift by 64 is
        // undefined.
        if (isSigned && size < 8 && (v >> (size * 8 - 1)) & 1)
            v |= ~quint64(0) << (size * 8);
        return {Kind::Integer, qlonglong(v)};
    }

    // Reads a value of a (max) type, which comes in chunks, each with its length in front.
    static QByteArray ReadPlp(Reader& r, bool& null)
    {
        const quint64 total = r.U64();
        // All bits set means NULL, and then no chunks follow. Any other total is ignored, since
        // the chunks themselves tell where the value ends.
        null = total == ~quint64(0);
        QByteArray bytes;
        if (null)
            return bytes;
        for (;;) {
            const quint32 chunk = r.U32();
            // A chunk of length zero closes the value; an empty value consists of this alone.
            if (chunk == 0)
                break;
            bytes += r.Bytes(chunk);
        }
        return bytes;
    }

    // Reads one parameter: name, flags, type description, value. Each branch must take exactly the
    // bytes its type has, as the next parameter begins right behind. For NULL, p.value keeps its
    // initial state.
    Parameter ReadParameter(Reader& r)
    {
        Parameter p;
        p.name = r.BVarChar();
        // Bit 0 marks a parameter passed by reference, one the caller wants back.
        p.output = r.U8() & 0x01;
        const quint8 type = r.U8();
        const auto typeName = [](const char* name, int length) {
            return length < 0 ? QString::fromLatin1(name) : QStringLiteral("%1(%2)").arg(QLatin1String(name)).arg(length);
        };
        switch (type) {
        // These types have no length byte and so cannot be NULL; the nullable forms follow below.
        // Tinyint is unsigned in SQL Server, so 255 stays 255.
        case 0x30: p.type = "tinyint"; p.value = ReadFixed(r, 1, false, false); break;
        case 0x32: p.type = "bit"; p.value = ReadFixed(r, 1, false, false); break;
        case 0x34: p.type = "smallint"; p.value = ReadFixed(r, 2, false); break;
        case 0x38: p.type = "int"; p.value = ReadFixed(r, 4, false); break;
        case 0x7F: p.type = "bigint"; p.value = ReadFixed(r, 8, false); break;
        case 0x3B: p.type = "real"; p.value = ReadFixed(r, 4, true); break;
        case 0x3E: p.type = "float"; p.value = ReadFixed(r, 8, true); break;
        case 0x26:   // INTN
        case 0x68:   // BITN
        case 0x6D: { // FLTN
            // The declared size names the type, while the length says how many bytes follow: an
            // int that is NULL has size 4 and length 0.
            const int size = r.U8();
            const int length = r.U8();
            if (type == 0x26)
                p.type = size == 1 ? "tinyint" : size == 2 ? "smallint" : size == 4 ? "int" : "bigint";
            else
                p.type = type == 0x68 ? "bit" : size == 4 ? "real" : "float";
            if (length == 0)
                break;
            if (type == 0x6D)
                p.value = ReadFixed(r, length, true);
            else
                p.value = ReadFixed(r, length, false, type == 0x26 && length > 1);
            break;
        }
        case 0x6A:   // DECIMALN
        case 0x6C: { // NUMERICN
            // The declared storage size, not needed: the value brings its own length.
            r.U8();
            const int precision = r.U8();
            const int scale = r.U8();
            p.type = QStringLiteral("%1(%2,%3)").arg(type == 0x6A ? "decimal" : "numeric").arg(precision).arg(scale);
            const int length = r.U8();
            if (length == 0)
                break;
            const bool positive = r.U8() == 1;
            // The length includes the sign byte, so one less is left for the magnitude, lowest
            // byte first.
            const QByteArray magnitude = r.Bytes(length - 1);
            quint64 v = 0;
            for (qsizetype i = magnitude.size() - 1; i >= 0; --i) {
                // A wide column sends up to 16 bytes; the upper ones may be present but must be
                // zero, as the value is kept in 64 bits.
                if (i >= 8 && magnitude[i] != 0)
                    throw ParseError("a numeric parameter beyond 64 bits");
                if (i < 8)
                    v = (v << 8) | quint8(magnitude[i]);
            }
            // For scale 2, the bytes 40 E2 01 give 123456 and so the text "1234.56". Keeping it as
            // text loses no digits.
            p.value = {Kind::Decimal, DecimalText(positive ? qint64(v) : -qint64(v), scale)};
            break;
        }
        case 0xA7: case 0xAF: case 0xE7: case 0xEF: case 0xA5: case 0xAD: {
            const bool binary = type == 0xA5 || type == 0xAD;
            const bool wide = type == 0xE7 || type == 0xEF;
            // Counted in bytes; FFFF stands for (max) and announces a value in chunks.
            const quint16 maxLength = r.U16();
            if (!binary)
                r.Bytes(5); // collation
            const char* name = type == 0xA7 ? "varchar" : type == 0xAF ? "char" : type == 0xE7 ? "nvarchar"
                               : type == 0xEF ? "nchar" : type == 0xA5 ? "varbinary" : "binary";
            QByteArray bytes;
            bool null = false;
            if (maxLength == 0xFFFF) {
                p.type = QStringLiteral("%1(max)").arg(QLatin1String(name));
                bytes = ReadPlp(r, null);
            } else {
                // The declared length is shown in characters for the wide types: 48 bytes make an
                // nvarchar(24).
                p.type = typeName(name, wide ? maxLength / 2 : maxLength);
                const quint16 length = r.U16();
                // FFFF is NULL, whereas a length of 0 is an empty text.
                null = length == 0xFFFF;
                if (!null)
                    bytes = r.Bytes(length);
            }
            if (!null)
                p.value = binary ? Value{Kind::Binary, bytes}
                                 : Value{Kind::Text, wide ? FromUcs2(bytes) : FromGbk(bytes)};
            break;
        }
        case 0x23: case 0x63: case 0x22: { // TEXT, NTEXT, IMAGE
            // The declared maximum size, skipped. Image has no collation after it, unlike the two
            // text types.
            r.U32();
            if (type != 0x22)
                r.Bytes(5);
            p.type = type == 0x23 ? "text" : type == 0x63 ? "ntext" : "image";
            const quint32 length = r.U32();
            if (length == 0xFFFFFFFF)
                break;
            const QByteArray bytes = r.Bytes(length);
            p.value = type == 0x22 ? Value{Kind::Binary, bytes}
                                   : Value{Kind::Text, type == 0x63 ? FromUcs2(bytes) : FromGbk(bytes)};
            break;
        }
        case 0x6E: case 0x6F: case 0x24: { // MONEYN, DATETIMN, GUID: kept as bytes
            // The declared size, skipped; the value's own length follows, 0 for NULL.
            r.U8();
            p.type = type == 0x6E ? "money" : type == 0x6F ? "datetime" : "uniqueidentifier";
            const int length = r.U8();
            if (length)
                p.value = {Kind::Other, r.Bytes(length)};
            break;
        }
        default:
            // The length of an unknown type cannot be told, so the rest of the message cannot be
            // read either.
            throw ParseError(QStringLiteral("a parameter of type 0x%1 is not understood")
                                 .arg(type, 2, 16, QChar(u'0')).toStdString());
        }
        return p;
    }

    // ------------------------------------------------------------------ RPC

    void HandleRpc(const QByteArray& m)
    {
        const qsizetype start = SkipAllHeaders(m);
        Reader r(m, start);
        QByteArray reply;
        // One message may hold several calls, separated by a single byte; their answers go back
        // together in one reply.
        while (!r.AtEnd()) {
            Request request{TdsTestServer::RequestKind::Rpc, 0, {}, {}, 0, {}, {}, start > 0};
            const quint16 nameLength = r.U16();
            // FFFF in place of a name length says that a number names the procedure, as drivers do
            // for the well-known ones.
            if (nameLength == 0xFFFF) {
                request.procId = r.U16();
                request.procName = ProcName(request.procId);
            } else {
                request.procName = FromUcs2(r.Bytes(qsizetype(nameLength) * 2));
            }
            r.U16(); // option flags
            while (!r.AtEnd()) {
                const quint8 next = r.PeekU8();
                // A parameter would start with the length of its name here; these values instead
                // end the call and let the next one begin.
                if (next == 0x80 || next == 0xFF || next == 0xFE) {
                    r.U8();
                    break;
                }
                request.parameters << ReadParameter(r);
            }
            reply += Call(request);
            if (r.AtEnd())
                break;
        }
        Send(reply);
    }

    // Takes the names out of a declaration list in order: "@P1 numeric(10,2), @P2 varchar(24)"
    // gives @P1 and @P2. The comma inside the brackets does no harm, as no @ follows it.
    static QStringList DeclaredNames(const QString& declarations)
    {
        QStringList names;
        static const QRegularExpression name(QStringLiteral(R"((?:^|,)\s*(@\w+))"));
        for (auto it = name.globalMatch(declarations); it.hasNext();)
            names << it.next().captured(1);
        return names;
    }

    static QString TextOf(const Parameter& p) { return p.value.value.toString(); }

    // The answer to one remote procedure call, closed by DONEPROC.
    QByteArray Call(Request& request)
    {
        // Takes off a schema prefix, so "sys.sp_execute" and "SP_EXECUTE" are both handled as
        // sp_execute. The record keeps the name as it was sent.
        const QString proc = request.procName.toLower().remove(QRegularExpression(QStringLiteral("^(sys\\.|master\\.\\.|dbo\\.)")));
        const auto& ps = request.parameters;
        QByteArray reply;
        // Filled when a statement was prepared; it then goes back to the client as the first
        // parameter.
        std::optional<int> handleOut;
        Outcome outcome;
        const auto fail = [&](int number, const QString& text) {
            outcome.errorNumber = number;
            outcome.errorText = text;
        };

        QString sql;
        QStringList names;
        QList<Parameter> values;
        // Whether the call brings a statement to execute. It also decides if the reply gets a
        // DONEINPROC for that statement.
        bool run = false;
        bool cursorOpen = false;
        if (proc == u"sp_prepexec" || proc == u"sp_prepare") {
            if (ps.size() < 3) {
                fail(201, QStringLiteral("Procedure %1 expects @handle, @params and @stmt.").arg(proc));
            } else {
                // The order is fixed: handle, declarations, statement, and for sp_prepexec the
                // values after them.
                sql = TextOf(ps[2]);
                names = DeclaredNames(TextOf(ps[1]));
                QMutexLocker lock(&state_->mutex);
                // The handle is given out before the statement is looked at, so a statement the
                // server does not understand fails when it is executed, not when it is prepared.
                handleOut = state_->nextHandle++;
                state_->prepared.insert(*handleOut, {sql, names});
            }
            if (proc == u"sp_prepexec") {
                // Preparing and executing in one call; plain sp_prepare leaves run false and
                // returns the handle alone.
                values = ps.mid(3);
                run = ps.size() >= 3;
            }
        } else if (proc == u"sp_execute") {
            const int handle = ps.isEmpty() ? 0 : ps[0].value.value.toInt();
            // Held within this branch only; Execute locks the mutex again further down and would
            // wait forever if it were still held.
            QMutexLocker lock(&state_->mutex);
            if (const auto it = state_->prepared.constFind(handle); it != state_->prepared.cend()) {
                sql = it->sql;
                names = it->names;
                values = ps.mid(1);
                run = true;
            } else {
                lock.unlock();
                fail(8179, QStringLiteral("Could not find prepared statement with handle %1.").arg(handle));
            }
        } else if (proc == u"sp_executesql") {
            if (ps.isEmpty()) {
                fail(201, QStringLiteral("Procedure sp_executesql expects @stmt."));
            } else {
                sql = TextOf(ps[0]);
                // The declarations are optional; a statement without parameters may come alone.
                if (ps.size() > 1)
                    names = DeclaredNames(TextOf(ps[1]));
                values = ps.mid(2);
                run = true;
            }
        } else if (proc == u"sp_unprepare") {
            const int handle = ps.isEmpty() ? 0 : ps[0].value.value.toInt();
            QMutexLocker lock(&state_->mutex);
            // An unknown handle, or one already given back, is an error as on a real server.
            if (!state_->prepared.remove(handle)) {
                lock.unlock();
                fail(8179, QStringLiteral("Could not find prepared statement with handle %1.").arg(handle));
            }
        } else if (proc == u"sp_cursoropen" && ps.size() >= 2) {
            // QODBC's own settings arrive through a server cursor; they give no result set, so
            // no cursor is opened (handle 0) and the output parameters come back as they went.
            sql = TextOf(ps[1]);
            run = true;
            cursorOpen = true;
        } else if (proc == u"sp_cursorclose") {
        } else {
            fail(2812, QStringLiteral("Could not find stored procedure '%1'.").arg(request.procName));
            // Besides the error to the client, a note for the test, so a driver's unexpected call
            // does not go unnoticed.
            Error(QStringLiteral("procedure %1 is not understood").arg(request.procName));
        }
        request.sql = sql;

        if (run && !outcome.errorNumber) {
            // Values take the declared names in order, unless they carry their own.
            QList<Parameter> named = values;
            // With names @P1 and @P2, two unnamed values become @P1 and @P2; Update then finds
            // them by name.
            for (qsizetype i = 0; i < named.size(); ++i)
                if (named[i].name.isEmpty() && i < names.size())
                    named[i].name = names[i];
            outcome = Execute(sql, named);
            // A driver waiting for a cursor could not use rows sent directly, so they are thrown
            // away and an error goes out in their place.
            if (cursorOpen && !outcome.tokens.isEmpty()) {
                Error(QStringLiteral("a result set through a server cursor is not served: %1").arg(sql));
                outcome = {};
                fail(16937, QStringLiteral("The test server serves no result set through a server cursor."));
            }
        }

        if (outcome.errorNumber) {
            reply += ErrorToken(outcome.errorNumber, outcome.errorText);
            // Marked as having more, because the return status and DONEPROC still follow.
            if (run)
                reply += Done(kDoneInProc, kDoneError | kDoneMore, outcome.command, 0);
        } else {
            reply += outcome.tokens;
            if (run)
                reply += Done(kDoneInProc, quint16((outcome.counted ? kDoneCount : 0) | kDoneMore), outcome.command,
                              outcome.rows);
        }
        Writer status;
        // The procedure's return value: 0 for success, 1 after an error.
        status.U8(kReturnStatus).U32(outcome.errorNumber ? 1 : 0);
        reply += status.bytes;
        // Sends back one int output parameter under the name it came with. Type, size and length
        // are written in the same form as ReadParameter reads a nullable int.
        const auto returnInt = [&](int ordinal, qint32 v) {
            Writer value;
            value.U8(kReturnValue).U16(quint16(ordinal)).BVarChar(ps.value(ordinal).name).U8(0x01);
            value.Le(0, Tds72() ? 4 : 2).U16(0x0001 | 0x0008);
            value.U8(0x26).U8(4).U8(4).U32(quint32(v));
            reply += value.bytes;
        };
        // Sent even when the execution failed, since the statement was prepared all the same and
        // can be executed or given back by its handle.
        if (handleOut)
            returnInt(0, *handleOut); // @handle int output
        // The cursor handle goes back as 0 and the fifth parameter, the row count, as -1 for
        // unknown; other int outputs return the value they came with.
        if (cursorOpen)
            for (int i = 0; i < ps.size(); ++i)
                if (ps[i].output && ps[i].type == u"int")
                    returnInt(i, i == 0 ? 0 : i == 4 ? -1 : ps[i].value.value.toInt());
        reply += Done(kDoneProc, outcome.errorNumber ? kDoneError : kDoneFinal, kCmdRpc, 0);
        // On an error the record gets the number and the full message sent to the client. A batch
        // instead records the outcome's own answer, which may be shorter.
        request.answer = outcome.errorNumber ? QStringLiteral("error %1: %2").arg(outcome.errorNumber).arg(outcome.errorText)
                         : run               ? outcome.answer
                                             : QStringLiteral("ok");
        Record(request);
        return reply;
    }

    // ------------------------------------------------------------------ statements

    Outcome Execute(const QString& sql, const QList<Parameter>& parameters)
    {
        // Table, columns and condition must match as written here; letter case and white space may
        // vary.
        static const QRegularExpression select(
            QStringLiteral(R"(^\s*select\s+VCM_ID\s*,\s*VCM_CardID\s+from\s+VIPCardMaster\s+where\s+)"
                           R"(ISNULL\s*\(\s*VCM_CardID\s*,\s*''\s*\)\s*<>\s*''\s+order\s+by\s+VCM_ID\s*;?\s*$)"),
            QRegularExpression::CaseInsensitiveOption);
        // Captures the parameter names of the new card, the key and, if the last condition is
        // there, the old card. Update finds the values by these names.
        static const QRegularExpression update(
            QStringLiteral(R"(^\s*update\s+VIPCardMaster\s+set\s+VCM_CardID\s*=\s*(@\w+)\s+where\s+VCM_ID\s*=\s*(@\w+))"
                           R"((?:\s+and\s+VCM_CardID\s*=\s*(@\w+))?\s*;?\s*$)"),
            QRegularExpression::CaseInsensitiveOption);
        // Settings the drivers send on their own; nothing to do for them.
        // SQLGetTypeInfo asks for the type list; an answer without rows leaves the driver's defaults.
        static const QRegularExpression plain(
            QStringLiteral(R"(^\s*(set\s+[\w@]+(\s+[\w@=-]+)*|if\s+@@trancount\s*>\s*0\s+(commit|rollback)(\s+tran\w*)?)"
                           R"(|(exec\s+)?sp_datatype_info(_\d+)?(\s+-?\d+(\s*,\s*-?\d+)?)?)\s*;?\s*$)"),
            QRegularExpression::CaseInsensitiveOption);

        Outcome outcome;
        // Select and Update lock the mutex themselves, so Execute must be entered without it.
        if (select.match(sql).hasMatch())
            return Select();
        if (const auto match = update.match(sql); match.hasMatch())
            return Update(match, parameters);
        if (plain.match(sql).hasMatch()) {
            outcome.answer = QStringLiteral("ok");
            return outcome;
        }
        // An unknown statement shows twice, as an entry in Errors and as an error to the client,
        // so a changed query in the program does not pass by mistake.
        Error(QStringLiteral("statement not understood: %1").arg(sql));
        outcome.errorNumber = 50000;
        outcome.errorText = QStringLiteral("The test server does not understand this statement.");
        outcome.answer = QStringLiteral("error 50000: not understood");
        return outcome;
    }

    // Describes the key column. The sizes must agree with the length bytes KeyValue puts before
    // each value, or the driver loses its place in the rows.
    QByteArray KeyMetadata(const TdsTestServer::TableLayout& layout) const
    {
        Writer w;
        switch (layout.keyType) {
        case TdsTestServer::KeyType::Int: w.U8(0x26).U8(4); break;
        case TdsTestServer::KeyType::BigInt: w.U8(0x26).U8(8); break;
        case TdsTestServer::KeyType::Numeric:
            w.U8(0x6C).U8(unsigned(NumericSize(layout.keyPrecision))).U8(unsigned(layout.keyPrecision)).U8(unsigned(layout.keyScale));
            break;
        }
        return w.bytes;
    }

    QByteArray KeyValue(const TdsTestServer::TableLayout& layout, const QString& key) const
    {
        // A key that is not a number is sent as 0.
        const Decimal d = ParseDecimal(key).value_or(Decimal{});
        Writer w;
        switch (layout.keyType) {
        case TdsTestServer::KeyType::Int:
            // An integer column drops the fraction: "12.5" goes out as 12.
            w.U8(4).U32(quint32(qint32(d.mantissa / Pow10(d.scale))));
            break;
        case TdsTestServer::KeyType::BigInt:
            w.U8(8).Le(quint64(d.mantissa / Pow10(d.scale)), 8);
            break;
        case TdsTestServer::KeyType::Numeric: {
            // Brings the key to the column's scale: "12.5" is 125 with scale 1, and for
            // numeric(10,2) becomes 1250. Digits beyond the column's scale are cut off, not
            // rounded.
            const qint64 scaled = layout.keyScale >= d.scale ? d.mantissa * Pow10(layout.keyScale - d.scale)
                                                             : d.mantissa / Pow10(d.scale - layout.keyScale);
            // Length, sign (1 positive), then the magnitude in as many bytes as the precision takes.
            const int magnitudeBytes = NumericSize(layout.keyPrecision) - 1;
            const quint64 magnitude = quint64(scaled < 0 ? -scaled : scaled);
            w.U8(unsigned(magnitudeBytes + 1)).U8(scaled < 0 ? 0 : 1);
            // The value fills at most 8 bytes; for a precision above 19 the remaining 4 or 8 are
            // zeros. With numeric(10,2), 1250 is E2 04 followed by six zero bytes.
            w.Le(magnitude, std::min(magnitudeBytes, 8)).Raw(QByteArray(std::max(magnitudeBytes - 8, 0), '\0'));
            break;
        }
        }
        return w.bytes;
    }

    // Answers with the rows that have a card. The order by needs no work here, as SetTable has
    // already sorted the table.
    Outcome Select()
    {
        QMutexLocker lock(&state_->mutex);
        const auto layout = state_->layout;
        QList<Row> rows;
        for (const Row& row : state_->rows)
            if (row.card && !WithoutTrailingBlanks(*row.card).isEmpty())
                rows << row;
        // Comes after the rows were copied: the client gets the old card while the table already
        // holds the new one, as if another user had been quicker. Taking the change out makes it
        // happen once.
        if (const auto change = std::exchange(state_->changeAfterSelect, std::nullopt))
            for (Row& row : state_->rows)
                if (CompareKeys(row.key, change->key) == 0)
                    row.card = Stored(layout, *change->card);
        // What follows works on copies, so other threads need not wait while the reply is built.
        lock.unlock();

        Writer w;
        w.U8(kColMetadata).U16(2);
        // One column's description: user type in the width of the version, flags, type, name.
        const auto column = [&](quint16 flags, const QByteArray& typeInfo, const QString& name) {
            w.Le(0, Tds72() ? 4 : 2).U16(flags).Raw(typeInfo).BVarChar(name);
        };
        column(0x0000, KeyMetadata(layout), QStringLiteral("VCM_ID"));
        Writer card;
        card.U8(layout.cardType == TdsTestServer::CardType::Char ? 0xAF : 0xA7).U16(quint16(layout.cardLength)).Raw(kCollation);
        // The lowest flag bit makes the card column nullable; the key column has no flags.
        column(0x0009, card.bytes, QStringLiteral("VCM_CardID"));
        for (const Row& row : rows) {
            // The length before the value counts GBK bytes, not characters.
            const QByteArray bytes = ToGbk(*row.card);
            w.U8(kRow).Raw(KeyValue(layout, row.key)).U16(quint16(bytes.size())).Raw(bytes);
        }
        Outcome outcome;
        outcome.tokens = w.bytes;
        outcome.command = kCmdSelect;
        outcome.counted = true;
        outcome.rows = quint64(rows.size());
        outcome.answer = QStringLiteral("rows %1").arg(rows.size());
        return outcome;
    }

    // Whether the key column's value equals the parameter, compared as SQL Server does: the
    // parameter converted to the column's numeric type, a float compared as a float.
    static std::optional<bool> KeyEquals(const QString& key, const Value& v, QString& error)
    {
        // As in KeyValue, a key that is no number counts as 0.
        const Decimal column = ParseDecimal(key).value_or(Decimal{});
        switch (v.kind) {
        case Kind::Null:
            // NULL equals nothing, not even NULL. This is a plain false; no value at all means
            // that the comparison failed with an error.
            return false;
        case Kind::Integer:
            return CompareDecimal(column, {v.value.toLongLong(), 0}) == 0;
        case Kind::Decimal:
        case Kind::Text: {
            // A text is compared by its numeric value, so "007" finds key 7; a text that is no
            // number makes the whole statement fail.
            const auto d = ParseDecimal(v.value.toString());
            if (!d) {
                error = QStringLiteral("Error converting data type nvarchar to numeric.");
                return std::nullopt;
            }
            return CompareDecimal(column, *d) == 0;
        }
        case Kind::Float:
            // The key becomes a floating number too: 12.5 is 125 / 10. Keys too long for a double
            // may thus equal a neighbour's value.
            return double(column.mantissa) / double(Pow10(column.scale)) == v.value.toDouble();
        default:
            error = QStringLiteral("Operand type clash: the key's parameter cannot be compared with a number.");
            return std::nullopt;
        }
    }

    // Finds the matching rows first and changes them last, so each error on the way leaves the
    // table as it was.
    Outcome Update(const QRegularExpressionMatch& match, const QList<Parameter>& parameters)
    {
        Outcome outcome;
        outcome.command = kCmdUpdate;
        const auto find = [&](const QString& name) -> const Parameter* {
            // Variable names are compared without regard to case, as under the server's collation.
            for (const Parameter& p : parameters)
                if (p.name.compare(name, Qt::CaseInsensitive) == 0)
                    return &p;
            return nullptr;
        };
        const Parameter* card = find(match.captured(1));
        const Parameter* key = find(match.captured(2));
        const Parameter* old = match.captured(3).isEmpty() ? nullptr : find(match.captured(3));
        // The old card is required when the statement names it; without that condition it may be
        // absent.
        if (!card || !key || (!match.captured(3).isEmpty() && !old)) {
            outcome.errorNumber = 137;
            outcome.errorText = QStringLiteral("Must declare the scalar variable of every parameter.");
            outcome.answer = QStringLiteral("error 137: a parameter is missing");
            // Must stay above the lock, since Error takes the same mutex.
            Error(QStringLiteral("update without its parameters: %1 values").arg(parameters.size()));
            return outcome;
        }

        QMutexLocker lock(&state_->mutex);
        const auto layout = state_->layout;
        QList<qsizetype> matched;
        for (qsizetype i = 0; i < state_->rows.size(); ++i) {
            const Row& row = state_->rows[i];
            QString error;
            const auto equal = KeyEquals(row.key, key->value, error);
            // A parameter that cannot be compared ends the update, whichever row it was tried on.
            if (!equal) {
                outcome.errorNumber = 8114;
                outcome.errorText = error;
                outcome.answer = QStringLiteral("error 8114: %1").arg(error);
                return outcome;
            }
            if (!*equal)
                continue;
            if (old) {
                // A condition on the old card is not met by NULL on either side.
                if (!row.card || old->value.kind == Kind::Null)
                    continue;
                // Follows the collation: "6d6E" equals "6D6e", and the padding of a char column
                // does not matter.
                if (WithoutTrailingBlanks(*row.card).compare(WithoutTrailingBlanks(old->value.value.toString()),
                                                             Qt::CaseInsensitive) != 0)
                    continue;
            }
            matched << i;
        }
        // The ordered error strikes when a row with that key would really be updated, and is then
        // used up, so a second try succeeds.
        if (state_->failure) {
            for (const qsizetype i : matched)
                if (CompareKeys(state_->rows[i].key, state_->failure->key) == 0) {
                    outcome.errorNumber = state_->failure->number;
                    outcome.errorText = state_->failure->message;
                    outcome.answer = QStringLiteral("error %1: %2").arg(outcome.errorNumber).arg(outcome.errorText);
                    state_->failure.reset();
                    return outcome;
                }
        }
        std::optional<QString> value;
        if (card->value.kind != Kind::Null) {
            const QByteArray bytes = ToGbk(card->value.value.toString());
            // The limit counts bytes: thirteen Chinese characters need 26 and do not fit a column
            // of 24.
            if (bytes.size() > layout.cardLength) {
                outcome.errorNumber = 8152;
                outcome.errorText = QStringLiteral("String or binary data would be truncated.");
                outcome.answer = QStringLiteral("error 8152: truncated");
                return outcome;
            }
            // Through GBK and back, so the table holds what the column's code page can represent,
            // padded for a char column.
            value = Stored(layout, FromGbk(bytes));
        }
        for (const qsizetype i : matched)
            state_->rows[i].card = value;
        // No match is a success with 0 rows, not an error; by this count a client notices that the
        // old card has changed meanwhile.
        outcome.counted = true;
        outcome.rows = quint64(matched.size());
        outcome.answer = QStringLiteral("updated %1").arg(matched.size());
        return outcome;
    }

    QTcpSocket* socket_;
    std::shared_ptr<State> state_;
    int number_;
    TdsTestServer::Stage stage_;
    quint32 version_;
    // Raw bytes received that do not yet make up a whole packet.
    QByteArray buffer_;
    // Payload of the current message from the packets handled so far, without their headers.
    QByteArray message_;
    int packetSize_ = 4096;
    quint8 packetId_ = 0;
    bool preLoginSeen_ = false;
    bool loggedIn_ = false;
    // Set once the session has ended; it lives on until the event loop deletes it, and must not
    // read further.
    bool gone_ = false;
};

} // namespace

// ---------------------------------------------------------------------------------------------

class TdsTestServer::Worker {
public:
    explicit Worker(std::shared_ptr<State> state) : state_(std::move(state))
    {
        context_ = new QObject;
        // Its living on the thread is what makes Run's calls execute there. It is also the parent
        // of the sessions.
        context_->moveToThread(&thread_);
        thread_.start();
    }

    ~Worker()
    {
        // Sockets must be destroyed on the thread they belong to, so this happens there, while its
        // event loop still runs.
        Run([this] {
            delete context_; // and every session with it
            for (QTcpServer* server : std::as_const(servers_))
                delete server;
        });
        thread_.quit();
        // A QThread must have finished before its object is destroyed.
        thread_.wait();
    }

    template <typename F>
    void Run(F f)
    {
        // Blocks until f has run, which is why callers may capture their locals by reference.
        // Called from the worker thread itself it would wait for ever.
        QMetaObject::invokeMethod(context_, f, Qt::BlockingQueuedConnection);
    }

    // Opens one listening socket for each address, all on the same port. On failure it returns
    // false and leaves the reason in listenError.
    bool Listen(const QList<QHostAddress>& addresses, quint16 port)
    {
        bool ok = true;
        Run([&] {
            for (const QHostAddress& address : addresses) {
                // Keeps the server out of reach of other machines.
                if (!address.isLoopback()) {
                    QMutexLocker lock(&state_->mutex);
                    state_->listenError = QStringLiteral("%1 is no loopback address").arg(address.toString());
                    ok = false;
                    return;
                }
                auto* server = new QTcpServer;
                if (!server->listen(address, port)) {
                    QMutexLocker lock(&state_->mutex);
                    state_->listenError = QStringLiteral("cannot listen on %1 port %2: %3")
                                              .arg(address.toString()).arg(port).arg(server->errorString());
                    delete server;
                    ok = false;
                    return;
                }
                // With port 0 the system picks a free one for the first address, and the following
                // addresses must then take that same number.
                port = server->serverPort();
                QObject::connect(server, &QTcpServer::newConnection, context_, [this, server] {
                    // One signal may stand for several waiting clients, so all of them are taken.
                    while (QTcpSocket* socket = server->nextPendingConnection()) {
                        int number;
                        {
                            QMutexLocker lock(&state_->mutex);
                            number = ++state_->connections;
                            ++state_->open;
                        }
                        // Not kept anywhere: context_ owns the session, which deletes itself when
                        // its client is gone.
                        new Session(context_, socket, state_, number);
                    }
                });
                servers_ << server;
            }
            QMutexLocker lock(&state_->mutex);
            // Set after the last address has succeeded, so Port stays 0 after a first attempt that
            // failed.
            state_->port = port;
        });
        return ok;
    }

private:
    std::shared_ptr<State> state_;
    QThread thread_;
    QObject* context_;
    QList<QTcpServer*> servers_;
};

// ---------------------------------------------------------------------------------------------

TdsTestServer::TdsTestServer() : state_(std::make_shared<State>()), worker_(std::make_unique<Worker>(state_)) {}

// Defined here, where Worker is a complete type, as the unique_ptr needs that to destroy it.
TdsTestServer::~TdsTestServer() = default;

bool TdsTestServer::Listen(const QList<QHostAddress>& addresses, quint16 port)
{
    return worker_->Listen(addresses, port);
}

quint16 TdsTestServer::Port() const
{
    QMutexLocker lock(&state_->mutex);
    return state_->port;
}

QString TdsTestServer::ListenError() const
{
    QMutexLocker lock(&state_->mutex);
    return state_->listenError;
}

void TdsTestServer::SetStage(Stage stage)
{
    // Takes effect for connections accepted from now on.
    QMutexLocker lock(&state_->mutex);
    state_->stage = stage;
}

void TdsTestServer::SetTdsVersion(quint32 version)
{
    QMutexLocker lock(&state_->mutex);
    state_->version = version;
}

// The full version number for 7.1 to 7.4; any other minor gives 7.4. The top byte is what selects
// field widths and the server release.
quint32 TdsTestServer::TdsVersion(int minor)
{
    switch (minor) {
    case 1: return 0x71000001;
    case 2: return 0x72090002;
    case 3: return 0x730B0003;
    default: return 0x74000004;
    }
}

void TdsTestServer::SetTable(const TableLayout& layout, const QList<Row>& rows)
{
    QList<Row> sorted = rows;
    // Sorted by value, as the query's order by expects: "9" before "10". Rows with equal keys keep
    // the order they were given in.
    std::stable_sort(sorted.begin(), sorted.end(), [](const Row& a, const Row& b) { return CompareKeys(a.key, b.key) < 0; });
    for (Row& row : sorted)
        if (row.card)
            row.card = Stored(layout, *row.card);
    QMutexLocker lock(&state_->mutex);
    state_->layout = layout;
    state_->rows = sorted;
}

QList<TdsTestServer::Row> TdsTestServer::Rows() const
{
    QMutexLocker lock(&state_->mutex);
    return state_->rows;
}

void TdsTestServer::ChangeCardAfterSelect(const QString& key, const QString& card)
{
    QMutexLocker lock(&state_->mutex);
    // Replaces an earlier change that no select has carried out yet.
    state_->changeAfterSelect = Row{key, card};
}

void TdsTestServer::FailUpdateOfKey(const QString& key, int number, const QString& message)
{
    QMutexLocker lock(&state_->mutex);
    // Holds one failure at a time; a new one replaces an unused one.
    state_->failure = State::Failure{key, number, message};
}

QList<TdsTestServer::Request> TdsTestServer::Requests() const
{
    QMutexLocker lock(&state_->mutex);
    // A copy, so the test can go through it while sessions add more.
    return state_->requests;
}

QList<QByteArray> TdsTestServer::PreLogins() const
{
    QMutexLocker lock(&state_->mutex);
    return state_->preLogins;
}

QList<TdsTestServer::Login> TdsTestServer::Logins() const
{
    QMutexLocker lock(&state_->mutex);
    return state_->logins;
}

QStringList TdsTestServer::Errors() const
{
    QMutexLocker lock(&state_->mutex);
    return state_->errors;
}

int TdsTestServer::Connections() const
{
    QMutexLocker lock(&state_->mutex);
    return state_->connections;
}

int TdsTestServer::OpenConnections() const
{
    QMutexLocker lock(&state_->mutex);
    return state_->open;
}

// Forgets what was recorded so far, for instance after a test's preparations. The table, ordered
// faults, prepared statements and connection counts stay.
void TdsTestServer::ClearRecord()
{
    QMutexLocker lock(&state_->mutex);
    state_->requests.clear();
    state_->preLogins.clear();
    state_->logins.clear();
    state_->errors.clear();
}

QString TdsTestServer::KindName(const Request& request)
{
    switch (request.kind) {
    case RequestKind::PreLogin: return QStringLiteral("prelogin");
    case RequestKind::Login7: return QStringLiteral("login7");
    case RequestKind::SqlBatch: return QStringLiteral("batch");
    // A procedure call goes by its own name, so a test can tell sp_prepexec from sp_execute.
    case RequestKind::Rpc: return request.procName;
    case RequestKind::Attention: return QStringLiteral("attention");
    case RequestKind::Other: break;
    }
    return QStringLiteral("other");
}

// Names what clients sent after the last select that returned its rows. After a select, an
// sp_prepexec and an sp_execute it gives the last two.
QStringList TdsTestServer::KindsAfterSelect() const
{
    const QList<Request> requests = Requests();
    qsizetype last = -1;
    for (qsizetype i = 0; i < requests.size(); ++i)
        if (requests[i].answer.startsWith(u"rows "))
            last = i;
    QStringList kinds;
    // Without a select the list stays empty, rather than naming all requests.
    for (qsizetype i = last + 1; last >= 0 && i < requests.size(); ++i)
        kinds << KindName(requests[i]);
    return kinds;
}
