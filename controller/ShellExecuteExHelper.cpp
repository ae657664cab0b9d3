/*
 * Runs one external program per launcher as a child process and reports its end through the exit
 * signal, with its exit code or -1 after a crash or a kill at the time limit. shellExecuteAndWait
 * puts a launcher on the stack, spins a local event loop until exit arrives, then copies out the
 * code and the captured output. Standard error and output are read only once the process has
 * finished, in onExit, which also clears the launcher so it can take the next run.
 */
#include "controller/ShellExecuteExHelper.h"

#include <QDebug>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

bool isExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

int shellExecuteAndWait(const QString &path, const QStringList &args, int *exitCode,
                        int timeLimitMs, QString *errorOutput, QString *output, qint64 *runningPid)
{
    ShellExecuteExHelper launcher;
    launcher.setTimeLimit(timeLimitMs);
    QEventLoop loop;
    bool ended = false;
    int result = -1;
    QObject::connect(&launcher, &ShellExecuteExHelper::exit, &loop,
                     [&](const QString &, const QStringList &, int code) {
                         ended = true;
                         result = code;
                         loop.quit();
                     });
    // A launch that fails returns at once and leaves exitCode, errorOutput and output untouched.
    if (launcher.execute(path, args) != 0)
        return -1;
    if (runningPid)
        *runningPid = launcher.processId();
    // The flag keeps the loop from being entered after exit has already been delivered, where it
    // would never be quit.
    if (!ended)
        loop.exec();
    if (runningPid)
        *runningPid = 0;
    if (exitCode)
        *exitCode = result;
    if (errorOutput)
        *errorOutput = launcher.errorOutput();
    if (output)
        *output = launcher.output();
    return result;
}

ShellExecuteExHelper::ShellExecuteExHelper(QObject *parent) : QObject(parent) {}

ShellExecuteExHelper::~ShellExecuteExHelper()
{
    if (!m_process)
        return;
    // Cut first so that the finished handler no longer reaches onExit on a launcher being
    // destroyed.
    m_process->disconnect(this);
    if (m_outlivesLauncher) {
        // Its process object goes once the run has ended.
        m_process->setParent(nullptr);
        connect(m_process, &QProcess::finished, m_process, &QObject::deleteLater);
        return;
    }
    // The wait lets the killed process end before its QProcess, a child of this launcher, is
    // deleted with it.
    m_process->kill();
    m_process->waitForFinished();
}

int ShellExecuteExHelper::execute(const QString &path, const QStringList &args)
{
    if (m_process || !isExecutableFile(path))
        return -1;
    auto *process = new QProcess(this);
    process->setProgram(path);
    process->setArguments(args);
    // With a null standard input the child can never block waiting for input from the controller.
    process->setStandardInputFile(QProcess::nullDevice());
    process->start();
    if (!process->waitForStarted()) {
        qDebug() << "ShellExecuteExHelper::execute cannot start" << path << process->errorString();
        delete process;
        return -1;
    }
    m_process = process;
    m_path = path;
    m_args = args;
    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    // A kill at the limit ends the run as a crash, which the finished handler turns into -1.
    connect(m_timer, &QTimer::timeout, process, &QProcess::kill);
    m_timer->start(m_timeLimitMs);
    connect(process, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        onExit(status == QProcess::NormalExit ? code : -1);
    });
    return 0;
}

qint64 ShellExecuteExHelper::processId() const
{
    return m_process ? m_process->processId() : 0;
}

void ShellExecuteExHelper::onExit(int code)
{
    m_errorOutput = QString::fromLocal8Bit(m_process->readAllStandardError()).trimmed();
    m_output = QString::fromLocal8Bit(m_process->readAllStandardOutput()).trimmed();
    m_process->deleteLater();
    // Cleared before the signal, so isBusy is false and a slot may call execute again at once.
    m_process = nullptr;
    m_timer->deleteLater();
    m_timer = nullptr;
    // Copies, because a slot that starts a new run overwrites m_path and m_args while the signal
    // still holds references to them.
    const QString path = m_path;
    const QStringList args = m_args;
    emit exit(path, args, code);
}
