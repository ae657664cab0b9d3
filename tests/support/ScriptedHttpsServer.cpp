/*
 * Accepts TLS connections on localhost, buffers each socket's bytes, and once a whole request
 * (head plus a Content-Length or chunked body) has arrived, records it, emits requestReceived and
 * answers it with the responder's Script or else the fixed one. m_buffers holds a socket while its
 * connection is open: incomingConnection adds it, a disconnect or dropConnections removes it and
 * schedules its deletion, and readyRead for a socket no longer there does nothing. The answers
 * that end their connection do so through _finish, which fits the Connection: close header every
 * answer carries.
 */
#include "tests/support/ScriptedHttpsServer.h"

#include <QFile>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>

#include <memory>

namespace {
QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be read gives an empty array, which leaves the certificate or key null
    // and makes start return false.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Removes one complete chunked body from the front of data into body.
bool takeChunked(QByteArray &data, QByteArray &body)
{
    // Works by position and removes bytes from data only once the final zero-size chunk and its
    // line end are there, so an incomplete body leaves data as it was for the next read.
    // "3\r\nabc\r\n0\r\n\r\n" gives body "abc".
    QByteArray decoded;
    qsizetype pos = 0;
    for (;;) {
        const qsizetype lineEnd = data.indexOf("\r\n", pos);
        if (lineEnd < 0)
            return false;
        bool ok = false;
        // Chunk extensions after ';' are dropped and the size is read as hex: "1a" is 26 bytes.
        const qsizetype size = data.mid(pos, lineEnd - pos).split(';').first().trimmed().toLongLong(&ok, 16);
        if (!ok)
            return false;
        pos = lineEnd + 2;
        if (size == 0) {
            const qsizetype end = data.indexOf("\r\n", pos);
            // Only the line end right after the zero-size chunk is consumed.
            if (end < 0)
                return false;
            data.remove(0, end + 2);
            body = decoded;
            return true;
        }
        // Waits until both the chunk's data and the two bytes after it have arrived.
        if (data.size() < pos + size + 2)
            return false;
        decoded += data.mid(pos, size);
        pos += size + 2;
    }
}
}

QList<QByteArray> ScriptedHttpsServer::Request::headerValues(const QByteArray &name) const
{
    QList<QByteArray> values;
    for (const QByteArray &line : headerLines) {
        const qsizetype colon = line.indexOf(':');
        // Names match without regard to case and each repeated header adds one value in order;
        // lines without a colon, or starting with one, are skipped.
        if (colon > 0 && line.left(colon).trimmed().compare(name, Qt::CaseInsensitive) == 0)
            values.append(line.mid(colon + 1).trimmed());
    }
    return values;
}

QByteArray ScriptedHttpsServer::Request::header(const QByteArray &name) const
{
    const QList<QByteArray> values = headerValues(name);
    return values.isEmpty() ? QByteArray() : values.first();
}

ScriptedHttpsServer::~ScriptedHttpsServer()
{
    dropConnections();
}

bool ScriptedHttpsServer::start(const QString &certFile, const QString &keyFile, quint16 port)
{
    m_certificate = QSslCertificate(readFile(certFile), QSsl::Pem);
    // The key is read only as an EC key in PEM form.
    m_key = QSslKey(readFile(keyFile), QSsl::Ec, QSsl::Pem);
    if (m_certificate.isNull() || m_key.isNull())
        return false;
    return listen(QHostAddress::LocalHost, port);
}

void ScriptedHttpsServer::dropConnections()
{
    const QList<QSslSocket *> sockets = m_buffers.keys();
    // The hash is emptied before aborting, so the disconnected handler, which deletes only sockets
    // it still finds there, cannot schedule a second deletion.
    m_buffers.clear();
    for (QSslSocket *socket : sockets) {
        socket->abort();
        socket->deleteLater();
    }
}

void ScriptedHttpsServer::incomingConnection(qintptr descriptor)
{
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    // Counted only once the descriptor is taken, so failed adoptions do not count.
    ++m_connectionCount;
    m_buffers.insert(socket, QByteArray());
    socket->setLocalCertificate(m_certificate);
    socket->setPrivateKey(m_key);
    connect(socket, &QSslSocket::readyRead, this, [this, socket] { _onReadyRead(socket); });
    // remove is nonzero only for a socket still in the hash, so one already taken out by
    // dropConnections is not deleted again.
    connect(socket, &QSslSocket::disconnected, this, [this, socket] {
        if (m_buffers.remove(socket))
            socket->deleteLater();
    });
    // Encryption starts only after both handlers are connected.
    socket->startServerEncryption();
}

void ScriptedHttpsServer::_onReadyRead(QSslSocket *socket)
{
    auto buffer = m_buffers.find(socket);
    if (buffer == m_buffers.end())
        return;
    // Bytes pile up until _parse finds a whole request; a parse that needs more leaves the buffer
    // as it is.
    buffer->append(socket->readAll());
    Request request;
    if (!_parse(*buffer, request))
        return;
    m_requests.append(request);
    emit requestReceived();
    _answer(socket, m_responder ? m_responder(request) : m_script);
}

bool ScriptedHttpsServer::_parse(QByteArray &buffer, Request &request)
{
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return false;
    // Lines are split on LF and a trailing CR is dropped, so a bare LF inside the head also ends a
    // line; the head itself must end in CRLF CRLF.
    QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    for (QByteArray &line : lines)
        line.chop(line.endsWith('\r') ? 1 : 0);
    const QList<QByteArray> requestLine = lines.takeFirst().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    request.headerLines = lines;
    // Any Transfer-Encoding holding "chunked" picks chunked framing, and Content-Length is then
    // not read.
    request.chunked = request.header("Transfer-Encoding").contains("chunked");

    QByteArray rest = buffer.mid(headEnd + 4);
    if (request.chunked) {
        if (!takeChunked(rest, request.body))
            return false;
    } else {
        // A missing or non-numeric Content-Length reads as 0, giving an empty body.
        const qsizetype length = request.header("Content-Length").toLongLong();
        if (rest.size() < length)
            return false;
        request.body = rest.left(length);
    }
    // The whole buffer is cleared, including any bytes after this request's body.
    buffer.clear();
    return true;
}

QByteArray ScriptedHttpsServer::_head(int status, qint64 contentLength)
{
    return "HTTP/1.1 " + QByteArray::number(status) + " Scripted\r\n"
           "Content-Type: application/octet-stream\r\n"
           "Content-Length: " + QByteArray::number(contentLength) + "\r\n"
           "Connection: close\r\n\r\n";
}

void ScriptedHttpsServer::_finish(QSslSocket *socket)
{
    // disconnectFromHost closes only after the data already written has been sent, so the answer
    // still reaches the client.
    socket->disconnectFromHost();
}

void ScriptedHttpsServer::_answer(QSslSocket *socket, const Script &script)
{
    switch (script.behaviour) {
    case Behaviour::Reply:
        socket->write(_head(script.status, script.body.size()) + script.body);
        _finish(socket);
        break;
    case Behaviour::DelayedHeaders:
        // The socket is the timer's context, so a socket deleted first never gets the answer.
        QTimer::singleShot(script.delayMs, socket, [socket, script] {
            socket->write(_head(script.status, script.body.size()) + script.body);
            _finish(socket);
        });
        break;
    case Behaviour::DripFeed: {
        socket->write(_head(script.status, script.body.size()));
        auto *timer = new QTimer(socket);
        auto sent = std::make_shared<qsizetype>(0);
        // The piece size rounds up so that the given number of pieces covers the body: 10 bytes in
        // 3 pieces gives 4, sent as 4, 4 and 2.
        const qsizetype piece = qMax<qsizetype>(1, (script.body.size() + script.pieces - 1) / script.pieces);
        connect(timer, &QTimer::timeout, socket, [socket, timer, sent, piece, script] {
            socket->write(script.body.mid(*sent, piece));
            *sent += piece;
            if (*sent >= script.body.size()) {
                timer->stop();
                _finish(socket);
            }
        });
        timer->start(script.delayMs);
        break;
    }
    case Behaviour::Stall:
        break;
    case Behaviour::CloseAfterHeaders:
        // Announces 1000 bytes more than it sends and then closes, so the client sees a cut-off
        // body.
        socket->write(_head(script.status, script.body.size() + 1000) + script.body);
        _finish(socket);
        break;
    case Behaviour::CloseUnanswered:
        _finish(socket);
        break;
    case Behaviour::Flood: {
        // Content-Length covers every copy; the qint64 keeps the product from overflowing int.
        socket->write(_head(script.status, script.body.size() * qint64(script.pieces)));
        auto left = std::make_shared<int>(script.pieces);
        const QByteArray body = script.body;
        const auto refill = [socket, left, body] {
            // A new copy goes out only when less than one copy is still waiting, plain or
            // encrypted, so sending keeps pace with how fast the client reads.
            if (*left == 0 || socket->bytesToWrite() + socket->encryptedBytesToWrite() >= body.size())
                return;
            socket->write(body);
            if (--*left == 0)
                _finish(socket);
        };
        connect(socket, &QSslSocket::encryptedBytesWritten, socket, refill);
        // The first call writes the first copy; later copies follow each encryptedBytesWritten.
        refill();
        break;
    }
    }
}
