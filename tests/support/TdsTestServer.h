#pragma once

#include <QHostAddress>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>
#include <optional>

// A TDS 7.x server for the tests, on loopback only: enough of SQL Server for FreeTDS to log in
// and for the repair pass to read and rewrite VIPCardMaster. It runs on a thread of its own, so a
// test's main thread may block in a connect or a pass while it answers. It understands only what
// the pass and the drivers send; anything else is recorded in Errors() and answered with an error
// token (or the connection is closed when the bytes cannot be read at all). It never decodes the
// password. Every accessor is thread-safe.
class TdsTestServer {
public:
    // How far a connection goes.
    enum class Stage {
        PreLogin, // record the client's first packet, then close
        Login,    // answer the pre-login (no encryption), record the LOGIN7, then close
        Full,     // log in and answer the pass's statements
    };

    enum class KeyType { Int, BigInt, Numeric };
    enum class CardType { VarChar, Char };

    struct TableLayout {
        KeyType keyType = KeyType::Int;
        int keyPrecision = 18; // numeric(p,s) only; p up to 18
        int keyScale = 0;
        CardType cardType = CardType::VarChar;
        int cardLength = 50; // bytes, in the code page 936 collation
    };

    struct Row {
        QString key;                // decimal text ("12", "12.50")
        std::optional<QString> card; // nullopt: NULL
        bool operator==(const Row&) const = default;
    };

    // Decoded parameter or statement value.
    struct Value {
        enum class Kind { Null, Integer, Decimal, Float, Text, Binary, Other };
        Kind kind = Kind::Null;
        QVariant value; // qlonglong, QString (decimal text or text), double, QByteArray
    };

    struct Parameter {
        QString name;     // as sent, may be empty
        QString type;     // as the server would name it: "int", "nvarchar(4000)", "numeric(18,0)"
        bool output = false;
        Value value;
    };

    enum class RequestKind { PreLogin, Login7, SqlBatch, Rpc, Attention, Other };

    struct Request {
        RequestKind kind = RequestKind::Other;
        int connection = 0;  // 1, 2, ... in the order the connections came
        QString sql;         // the batch's text, or the statement an RPC runs
        QString procName;    // "sp_prepexec", ... (also when sent by number)
        int procId = 0;      // the number, when sent by number
        QList<Parameter> parameters;
        QString answer;      // "ok", "rows N", "updated N", "error N: text", "closed"
        bool allHeaders = false; // the request began with ALL_HEADERS (TDS 7.2 on)
    };

    struct Login {
        quint32 tdsVersion = 0; // as the client asks, e.g. 0x74000004
        int packetSize = 0;
        QString hostName;
        QString userName;
        QString applicationName;
        QString serverName;
        QString language;
        QString database;
        bool passwordGiven = false;
    };

    TdsTestServer();
    ~TdsTestServer();

    TdsTestServer(const TdsTestServer&) = delete;
    TdsTestServer& operator=(const TdsTestServer&) = delete;

    // Listens on each address (127.0.0.1, ::1; loopback only) at the port; 0 takes a free one.
    // False with ListenError() when a port is taken.
    bool Listen(const QList<QHostAddress>& addresses, quint16 port = 0);
    quint16 Port() const;
    QString ListenError() const;

    void SetStage(Stage stage);
    // The version named in the login acknowledgement: 0x71000001, 0x72090002, 0x730B0003, 0x74000004.
    void SetTdsVersion(quint32 version);
    static quint32 TdsVersion(int minor); // 7.minor, minor 1 to 4

    void SetTable(const TableLayout& layout, const QList<Row>& rows);
    QList<Row> Rows() const; // in key order
    // Right after answering the next select, the card of the row of this key becomes this
    // value, as if another program wrote it while the pass walks the rows it read.
    void ChangeCardAfterSelect(const QString& key, const QString& card);
    // The next update that would change the row of this key fails with this error instead.
    void FailUpdateOfKey(const QString& key, int number, const QString& message);

    // What arrived.
    QList<Request> Requests() const;
    QList<QByteArray> PreLogins() const; // each client's first message, payload only
    QList<Login> Logins() const;
    QStringList Errors() const;          // what the server did not understand
    int Connections() const;
    int OpenConnections() const;
    void ClearRecord();

    // Statement kinds of the requests after the last select, one word each: "sp_prepexec",
    // "sp_execute", "sp_unprepare", "batch", ...
    QStringList KindsAfterSelect() const;

    static QString KindName(const Request& request);

    // The server's thread and what it shares with the test's, inside the implementation.
    struct State;

private:
    class Worker;
    std::shared_ptr<State> state_;
    std::unique_ptr<Worker> worker_;
};
