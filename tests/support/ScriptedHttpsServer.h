#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>

#include <functional>

class QSslSocket;

// A small HTTPS/1.1 server on 127.0.0.1 for client tests. It records every
// request (header lines and body as received) and answers as scripted: at
// once, after a delay, with a body drip-fed in pieces, never (stall), by
// closing the connection after the headers and part of the body, by closing
// it without an answer, or with the body repeated as often as the client
// keeps reading (flood).
class ScriptedHttpsServer : public QTcpServer
{
    Q_OBJECT

public:
    enum class Behaviour { Reply, DelayedHeaders, DripFeed, Stall, CloseAfterHeaders, CloseUnanswered, Flood };

    struct Script
    {
        Behaviour behaviour = Behaviour::Reply;
        int status = 200;
        QByteArray body;
        // DelayedHeaders: before the answer; DripFeed: between two pieces.
        int delayMs = 0;
        // DripFeed: how many pieces the body is sent in; Flood: how many
        // times the body is sent, one copy in the socket's buffers at a time.
        int pieces = 1;
    };

    struct Request
    {
        QByteArray method;
        QByteArray target;
        // Every line after the request line, exactly as received.
        QList<QByteArray> headerLines;
        // The body, with any chunked framing removed.
        QByteArray body;
        bool chunked = false;

        QList<QByteArray> headerValues(const QByteArray &name) const;
        QByteArray header(const QByteArray &name) const;
    };

    ScriptedHttpsServer() = default;
    ~ScriptedHttpsServer() override;

    // Listens on 127.0.0.1 on the port (0: a free one) with the given PEM
    // certificate and key.
    bool start(const QString &certFile, const QString &keyFile, quint16 port = 0);
    void setScript(const Script &script) { m_script = script; }
    // Chooses the answer per request; while set, the script above is unused.
    void setResponder(const std::function<Script(const Request &)> &responder) { m_responder = responder; }
    QList<Request> requests() const { return m_requests; }
    int connectionCount() const { return m_connectionCount; }
    // Connections that neither side has closed yet.
    int openConnectionCount() const { return int(m_buffers.size()); }
    // Closes every open connection, stalled ones included.
    void dropConnections();

signals:
    void requestReceived();

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void _onReadyRead(QSslSocket *socket);
    static bool _parse(QByteArray &buffer, Request &request);
    void _answer(QSslSocket *socket, const Script &script);
    static QByteArray _head(int status, qint64 contentLength);
    static void _finish(QSslSocket *socket);

    QSslCertificate m_certificate;
    QSslKey m_key;
    Script m_script;
    std::function<Script(const Request &)> m_responder;
    QList<Request> m_requests;
    QHash<QSslSocket *, QByteArray> m_buffers;
    int m_connectionCount = 0;
};
