#include "service/ServiceControlServer.h"

#include <QDebug>
#include <QLocalServer>
#include <QLocalSocket>

#include <sys/socket.h>
#include <unistd.h>

namespace {
constexpr qint64 maxLineLength = 16;

bool peerMayCommand(QLocalSocket *socket)
{
    struct ucred credentials = {};
    socklen_t length = sizeof credentials;
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials,
                     &length)
        != 0)
        return false;
    return credentials.uid == ::geteuid() || credentials.uid == 0;
}

bool parseCode(const QByteArray &line, int &code)
{
    bool ok = false;
    code = line.trimmed().toInt(&ok, 10);
    return ok && code >= ServiceControlServer::minCode && code <= ServiceControlServer::maxCode;
}
}

ServiceControlServer::ServiceControlServer(QObject *parent)
    : QObject(parent), m_server(new QLocalServer(this))
{
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &ServiceControlServer::_accept);
}

bool ServiceControlServer::listen(const QString &path)
{
    QLocalServer::removeServer(path);
    if (m_server->listen(path))
        return true;
    m_error = m_server->errorString();
    return false;
}

void ServiceControlServer::_accept()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerMayCommand(socket)) {
            qWarning() << "ServiceControlServer::_accept refused a peer of another account";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { _read(socket); });
        if (socket->bytesAvailable() > 0)
            _read(socket);
    }
}

void ServiceControlServer::_read(QLocalSocket *socket)
{
    if (!socket->canReadLine()) {
        if (socket->bytesAvailable() > maxLineLength)
            socket->abort();
        return;
    }
    const QByteArray line = socket->readLine(maxLineLength + 1);
    int code = 0;
    const bool valid = parseCode(line, code);
    socket->write(valid ? "OK\n" : "ERR\n");
    socket->disconnectFromServer();
    if (valid)
        emit commandReceived(code);
}

bool ServiceControlServer::sendCommand(const QString &path, int code, QString &error,
                                       int timeoutMs)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(timeoutMs)) {
        error = QStringLiteral("The service does not take commands (%1)").arg(socket.errorString());
        return false;
    }
    socket.write(QByteArray::number(code) + '\n');
    if (!socket.waitForBytesWritten(timeoutMs)) {
        error = socket.errorString();
        return false;
    }
    QByteArray reply;
    while (!reply.contains('\n') && socket.waitForReadyRead(timeoutMs))
        reply += socket.readAll();
    if (reply.trimmed() != "OK") {
        error = reply.isEmpty() ? QStringLiteral("The service gave no answer")
                                : QStringLiteral("The service refused the command %1").arg(code);
        return false;
    }
    return true;
}
