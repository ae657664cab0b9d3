#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

// One run of the built PyloDBServer: without its start pause, with its
// single-instance lock and socket in a folder of the test's own, so that
// runs of other tests on this machine never meet it. Its log lines (merged
// output, debug lines switched on) are what the test synchronises on.
class ManagerProgramRun
{
public:
    static QString programPath() { return QStringLiteral(PYLO_MANAGER_PROGRAM); }

    ~ManagerProgramRun()
    {
        if (m_process.state() != QProcess::NotRunning) {
            ::kill(pid_t(m_process.processId()), SIGCONT);
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    // Without debugLines the program decides itself what it writes, in the
    // working folder given (empty: this test's).
    bool start(QProcessEnvironment env, const QString &instanceFolder, bool debugLines = true,
               const QString &workingFolder = QString())
    {
        env.insert(QStringLiteral("PYLO_START_PAUSE_MS"), QStringLiteral("0"));
        // The single-instance names go into "pylo-<uid>" below it.
        env.insert(QStringLiteral("TMPDIR"), instanceFolder);
        env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        // The storage's lines tell when the login dialog has read the users.
        if (debugLines)
            env.insert(QStringLiteral("QT_LOGGING_RULES"),
                       QStringLiteral("default.debug=true;pylo.storage.debug=true"));
        else
            env.remove(QStringLiteral("QT_LOGGING_RULES"));
        m_process.setProcessEnvironment(env);
        m_process.setWorkingDirectory(workingFolder);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(programPath(), {});
        return m_process.waitForStarted(10000);
    }

    // Waits until the output from the offset `from` on holds the text; false
    // when the program ended or timeoutMs passed first.
    bool waitForOutput(const QByteArray &text, int timeoutMs = 15000, qsizetype from = 0)
    {
        const auto found = [&] { return m_output.indexOf(text, from) >= 0; };
        return QTest::qWaitFor([&] {
            m_process.waitForReadyRead(50);
            m_output += m_process.readAll();
            return found() || m_process.state() == QProcess::NotRunning;
        }, timeoutMs) && found();
    }

    // The exit code once it ended by itself; -1 when it crashed or still
    // runs after timeoutMs.
    int waitForExit(int timeoutMs = 15000)
    {
        if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(timeoutMs))
            return -1;
        m_output += m_process.readAll();
        return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
    }

    bool isRunning() const { return m_process.state() != QProcess::NotRunning; }
    void signal(int number) { ::kill(pid_t(m_process.processId()), number); }
    QByteArray output()
    {
        m_output += m_process.readAll();
        return m_output;
    }

private:
    QProcess m_process;
    QByteArray m_output;
};
