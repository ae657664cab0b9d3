#include "tests/support/ChildProcess.h"

#include <QDeadlineTimer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>

ChildProcess::~ChildProcess()
{
    if (isRunning())
        stop(5000);
}

quint16 ChildProcess::freePort()
{
    // Below the kernel's ephemeral range (32768 and up on Linux), so that no
    // outgoing connection of a test running in parallel is given the port
    // between this probe and the child's bind; picked at random so that
    // parallel tests rarely probe the same one.
    constexpr int kFirst = 20000;
    constexpr int kLast = 32767;
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto port = quint16(QRandomGenerator::global()->bounded(kFirst, kLast + 1));
        QTcpServer server;
        if (server.listen(QHostAddress::LocalHost, port))
            return port;
    }
    return 0;
}

bool ChildProcess::start(const QString &program, const QStringList &arguments)
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(program, arguments);
    return m_process.waitForStarted(10000);
}

bool ChildProcess::waitForPort(quint16 port, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (!isRunning())
            return false;
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (socket.waitForConnected(200))
            return true;
        // Readiness poll of another process: there is no signal to wait on.
        m_process.waitForReadyRead(50);
        m_output += m_process.readAll();
    }
    return false;
}

int ChildProcess::stop(int timeoutMs)
{
    if (!isRunning())
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    m_process.terminate();
    if (!m_process.waitForFinished(timeoutMs)) {
        kill();
        return -1;
    }
    m_output += m_process.readAll();
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

int ChildProcess::waitForExit(int timeoutMs)
{
    if (isRunning() && !m_process.waitForFinished(timeoutMs))
        return -1;
    m_output += m_process.readAll();
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

void ChildProcess::kill()
{
    m_process.kill();
    m_process.waitForFinished(5000);
    m_output += m_process.readAll();
}

QByteArray ChildProcess::output()
{
    m_output += m_process.readAll();
    return m_output;
}
