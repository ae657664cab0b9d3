#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

// Runs a program of ours as a child process for a test: start it, wait until
// it accepts connections on a loopback port, stop it with SIGTERM.
class ChildProcess
{
public:
    ~ChildProcess();

    // A TCP port on 127.0.0.1 that nothing listens on right now.
    static quint16 freePort();

    void setEnvironment(const QProcessEnvironment &env) { m_process.setProcessEnvironment(env); }
    void setWorkingDirectory(const QString &dir) { m_process.setWorkingDirectory(dir); }
    // Runs in the child between fork and exec (only async-signal-safe calls).
    void setChildSetup(const std::function<void()> &setup) { m_process.setChildProcessModifier(setup); }

    bool start(const QString &program, const QStringList &arguments);
    // Polls until a connection to 127.0.0.1:port succeeds, the child exits or
    // timeoutMs passes.
    bool waitForPort(quint16 port, int timeoutMs = 15000);
    // SIGTERM, then SIGKILL after timeoutMs. Returns the exit code, -1 when
    // it had to be killed or crashed.
    int stop(int timeoutMs = 10000);
    // Waits for the child to end by itself. Returns the exit code, -1 when
    // it still runs after timeoutMs or crashed.
    int waitForExit(int timeoutMs = 15000);
    void kill();

    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    qint64 pid() const { return m_process.processId(); }
    QByteArray output();

private:
    QProcess m_process;
    QByteArray m_output;
};
