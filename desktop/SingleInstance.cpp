#include "desktop/SingleInstance.h"

#include "desktop/PrivateRuntimeFolder.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QPointer>

#include <unistd.h>

namespace {

// One byte back from the running instance tells the sender that its message
// arrived; a stopped or hung instance never sends it.
constexpr char kReceipt = '\x06';

QString instanceName(const QString &programName)
{
    return QStringLiteral("pylo-%1-%2").arg(programName).arg(::geteuid());
}

// The socket's full path, in the user's private folder: another account
// can neither hold the name nor answer on it. Empty without such a folder.
QString serverPath(const QString &folder, const QString &programName)
{
    return folder.isEmpty() ? QString() : QDir(folder).filePath(instanceName(programName));
}

int remainingMs(const QDeadlineTimer &deadline)
{
    return int(qMax<qint64>(0, deadline.remainingTime()));
}

}

SingleInstance::SingleInstance(const QString &programName, QObject *parent)
    : QObject(parent),
      m_serverName(serverPath(PrivateRuntimeFolder::path(), programName)),
      m_lock(m_serverName + QStringLiteral(".lock"))
{
    // The lock lives while the process does: only a dead owner makes it stale.
    m_lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::isRunning()
{
    if (m_primary)
        return false;
    if (m_serverName.isEmpty()) {
        // Without a folder of its own the program runs unguarded rather
        // than on names another account could take.
        qWarning("SingleInstance::isRunning has no private folder; running without the single-instance check");
        m_primary = true;
        return false;
    }
    if (!m_lock.tryLock(0))
        return true;
    m_primary = true;
    QLocalServer::removeServer(m_serverName);
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server.get(), &QLocalServer::newConnection, this, &SingleInstance::_onNewConnection);
    if (!m_server->listen(m_serverName))
        qWarning("SingleInstance::isRunning cannot listen on %s: %s", qPrintable(m_serverName),
                 qPrintable(m_server->errorString()));
    return false;
}

bool SingleInstance::sendMessage(const QString &message, int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    if (!socket.waitForConnected(remainingMs(deadline)))
        return false;
    socket.write(message.toUtf8() + '\n');
    if (!socket.waitForBytesWritten(remainingMs(deadline)))
        return false;
    while (socket.bytesAvailable() == 0) {
        if (!socket.waitForReadyRead(remainingMs(deadline)))
            return false;
    }
    char receipt = 0;
    return socket.getChar(&receipt) && receipt == kReceipt;
}

void SingleInstance::_onNewConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine())
                return;
            const QString message = QString::fromUtf8(socket->readLine()).chopped(1);
            socket->putChar(kReceipt);
            socket->flush();
            emit messageReceived(message);
        });
    }
}
