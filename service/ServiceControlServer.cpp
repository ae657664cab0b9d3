/*
 * Runs a local control socket that takes one numeric command per connection, and a static client
 * that sends one. On the server side, `_accept` refuses peers whose uid is neither the service's
 * effective uid nor root. `_read` waits for a single short line, answers "OK\n" or "ERR\n", closes
 * the connection and emits `commandReceived` only for a valid code. On the client side,
 * `sendCommand` calls `connectToPeer`. That opens the path as a node without following links,
 * checks that it is a socket owned by `peer`, connects through the held descriptor, and checks
 * that the listener runs as `peer` before anything is written.
 */
#include "service/ServiceControlServer.h"

#include <QDebug>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {
// The line is read with `readLine(maxLineLength + 1)`, so at most 16 bytes, newline included;
// "255\n" needs 4.
constexpr qint64 maxLineLength = 16;

bool peerMayCommand(QLocalSocket *socket)
{
    struct ucred credentials = {};
    socklen_t length = sizeof credentials;
    // If the credentials cannot be read, the peer is refused.
    if (::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &credentials,
                     &length)
        != 0)
        return false;
    return credentials.uid == ::geteuid() || credentials.uid == 0;
}

QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

QString notTakingCommands(int error)
{
    return QStringLiteral("The service does not take commands (%1)").arg(errnoText(error));
}

// Connects to the socket file held as `node`: through its descriptor where
// /proc shows it, so that whatever is put at the path meanwhile is not
// reached; true, or false with errno.
bool connectToNode(int fd, int node, const QByteArray &path, int timeoutMs)
{
    // Converts milliseconds to seconds plus microseconds: 1500 gives {1, 500000}.
    const timeval timeout {timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    const QByteArray held = "/proc/self/fd/" + QByteArray::number(node);
    // Without a searchable /proc, this falls back to connecting by the plain path.
    const QByteArray &name = ::access("/proc/self/fd", X_OK) == 0 ? held : path;
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    // The `>=` leaves room for the terminating NUL in `sun_path`, which the zeroed struct
    // supplies.
    if (size_t(name.size()) >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return false;
    }
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    return ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
}

// A connection to the socket at `path` when it is a socket of `peer`'s (the
// name itself: a link there is not followed) and the process listening on
// it runs as `peer`; -1, with `error`, when not, and nothing was sent.
int connectToPeer(const QString &path, uid_t peer, int timeoutMs, QString &error)
{
    const QByteArray encoded = QFile::encodeName(path);
    // With O_PATH and O_NOFOLLOW, a symlink is opened as the link itself, so it fails the S_ISSOCK
    // check below.
    const int node = ::open(encoded.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (node < 0) {
        error = notTakingCommands(errno);
        return -1;
    }
    struct stat status;
    if (::fstat(node, &status) != 0 || !S_ISSOCK(status.st_mode) || status.st_uid != peer) {
        ::close(node);
        error =
            QStringLiteral("%1 is not the service's control socket (a link, or a file of another "
                           "account); nothing was sent. Start the service again to make it anew")
                .arg(path);
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool connected = fd >= 0 && connectToNode(fd, node, encoded, timeoutMs);
    // errno is saved first because `close(node)` may overwrite it.
    const int connectError = errno;
    ::close(node);
    if (!connected) {
        if (fd >= 0)
            ::close(fd);
        error = notTakingCommands(connectError);
        return -1;
    }
    struct ucred listener = {};
    socklen_t length = sizeof listener;
    // On a connected client socket, SO_PEERCRED gives the credentials of the process that listens.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &listener, &length) != 0
        || listener.uid != peer) {
        ::close(fd);
        error = QStringLiteral(
                    "What listens on %1 is not the service (it runs as user %2, the service as "
                    "%3); nothing was sent. Start the service again so that it listens there")
                    .arg(path)
                    .arg(listener.uid)
                    .arg(peer);
        return -1;
    }
    return fd;
}

bool parseCode(const QByteArray &line, int &code)
{
    bool ok = false;
    // Surrounding whitespace and the newline are trimmed: " 42\n" parses as 42, while "256" or "x"
    // is rejected.
    code = line.trimmed().toInt(&ok, 10);
    return ok && code >= ServiceControlServer::minCode && code <= ServiceControlServer::maxCode;
}
}

ServiceControlServer::ServiceControlServer(QObject *parent)
    : QObject(parent), m_server(new QLocalServer(this))
{
    // The socket file is restricted to its owner's account.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &ServiceControlServer::_accept);
}

bool ServiceControlServer::listen(const QString &path)
{
    // Removes a socket file left behind, so `listen` does not fail because the name is taken.
    QLocalServer::removeServer(path);
    if (m_server->listen(path))
        return true;
    m_error = m_server->errorString();
    return false;
}

void ServiceControlServer::_accept()
{
    // Drains every pending connection, since one `newConnection` signal may cover several.
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!peerMayCommand(socket)) {
            qWarning() << "ServiceControlServer::_accept refused a peer of another account";
            socket->abort();
            socket->deleteLater();
            continue;
        }
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { _read(socket); });
        // Data may already be buffered before `readyRead` was connected, and no signal would come
        // for it.
        if (socket->bytesAvailable() > 0)
            _read(socket);
    }
}

void ServiceControlServer::_read(QLocalSocket *socket)
{
    if (!socket->canReadLine()) {
        // More than 16 buffered bytes without a newline can never form a valid line, so the
        // connection is dropped.
        if (socket->bytesAvailable() > maxLineLength)
            socket->abort();
        return;
    }
    const QByteArray line = socket->readLine(maxLineLength + 1);
    int code = 0;
    const bool valid = parseCode(line, code);
    socket->write(valid ? "OK\n" : "ERR\n");
    // The reply is queued first; disconnecting flushes it before closing, and the signal follows.
    socket->disconnectFromServer();
    if (valid)
        emit commandReceived(code);
}

bool ServiceControlServer::sendCommand(const QString &path, int code, uid_t peer, QString &error,
                                       int timeoutMs)
{
    const int fd = connectToPeer(path, peer, timeoutMs, error);
    if (fd < 0)
        return false;
    QLocalSocket socket;
    // From here the QLocalSocket owns `fd` and closes it.
    socket.setSocketDescriptor(fd);
    socket.write(QByteArray::number(code) + '\n');
    if (!socket.waitForBytesWritten(timeoutMs)) {
        error = socket.errorString();
        return false;
    }
    QByteArray reply;
    // Reads until a newline arrives or a wait times out; nothing received means "no answer".
    while (!reply.contains('\n') && socket.waitForReadyRead(timeoutMs))
        reply += socket.readAll();
    if (reply.trimmed() != "OK") {
        error = reply.isEmpty() ? QStringLiteral("The service gave no answer")
                                : QStringLiteral("The service refused the command %1").arg(code);
        return false;
    }
    return true;
}
