#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

class QProcess;
class QTimer;

// True when `path` names an existing executable file.
bool isExecutableFile(const QString &path);

// Starts `path` with `args` (a list: no shell, no quoting rules) and waits
// for its exit code in a local event loop, so that timers and input go on
// being handled meanwhile. -1 when the program could not be started,
// crashed, or was killed after `timeLimitMs`. The exit code is also stored
// in `exitCode` when given; `errorOutput` and `output`, when given, receive
// what the program wrote to its standard error and its standard output;
// `runningPid`, when given, holds the program's process id while it runs
// and 0 once it has ended.
int shellExecuteAndWait(const QString &path, const QStringList &args, int *exitCode,
                        int timeLimitMs, QString *errorOutput = nullptr, QString *output = nullptr,
                        qint64 *runningPid = nullptr);

// Runs one program at a time and reports its end with `exit`, on the thread
// that owns the launcher. A run that takes longer than the time limit is
// killed and reported with -1, as is one that crashed.
class ShellExecuteExHelper : public QObject
{
    Q_OBJECT

public:
    explicit ShellExecuteExHelper(QObject *parent = nullptr);
    // Kills a program still running, unless it outlives the launcher.
    ~ShellExecuteExHelper() override;

    void setTimeLimit(int ms) { m_timeLimitMs = ms; }
    // A run that must finish whatever becomes of its launcher (a start or
    // stop of the service, which the controller's going must not end
    // half-way): the launcher leaves it running when it goes, unreported.
    void setOutlivesLauncher(bool outlives) { m_outlivesLauncher = outlives; }

    // 0 once the program has started; -1, with nothing running, when a run
    // is still under way, `path` is no executable file or the start failed.
    int execute(const QString &path, const QStringList &args);
    bool isBusy() const { return m_process != nullptr; }
    // The running program's process id; 0 when none runs.
    qint64 processId() const;
    // What the last finished run wrote to its standard error.
    QString errorOutput() const { return m_errorOutput; }
    // What the last finished run wrote to its standard output.
    QString output() const { return m_output; }

signals:
    void exit(const QString &path, const QStringList &args, int code);

private:
    void onExit(int code);

    QProcess *m_process = nullptr;
    QTimer *m_timer = nullptr;
    QString m_path;
    QStringList m_args;
    QString m_errorOutput;
    QString m_output;
    int m_timeLimitMs = 60000;
    bool m_outlivesLauncher = false;
};
