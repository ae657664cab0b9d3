#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class QTimer;
class ShellExecuteExHelper;

// The command codes the panel passes to ServiceControlHelper::exec.
struct ServiceCommand
{
    enum Code {
        Start = 0,
        Stop = 1,
        Resume = 2,
        Pause = 3,
        QueryState = 4,
        QueryStartType = 5,
        Install = 6,
        Uninstall = 7
    };
};

// Runs the database service's commands through the service-control program
// pylo-servicectl, which lives in the controller's own folder, and polls the
// service's state every 200 ms.
//
// Queries run with the controller's rights. What changes the system (start,
// stop, install, uninstall, the copies into the system scope, Apply) needs
// root: the controller runs those directly when it is root, and otherwise
// through pkexec, whose polkit action the install step puts in place (an
// administrator's approval is kept for a few minutes, so one start of the
// controller asks once). Root runs the control program, by its resolved
// path, only when it and every folder above it are root's and writable by
// nobody else, as the service program must be; otherwise nothing is run as
// root and the failure says why. When the controller is root, that holds
// for its queries and its poll as well. A refused or impossible elevation
// is a failed command with a message in errorText() (waited commands) or
// in commandFailed (the others).
class ServiceControlHelper : public QObject
{
    Q_OBJECT

public:
    // The process-wide object, made on first use and never destroyed.
    static ServiceControlHelper *instance();
    // The start of the failure text of an elevated command whose
    // administrator rights were refused; the text adds that it changed
    // nothing.
    static QString refusalText();

    explicit ServiceControlHelper(QObject *parent = nullptr);
    ~ServiceControlHelper() override;

    // Stores the names, runs one waited state query and starts the poll;
    // without the control program nothing is queried or polled.
    void init(const QString &serviceName, const QString &serviceFile);

    // The control program's arguments for a command: the service name and
    // its option, or for an install "-i", the service program (taken from
    // the controller's folder unless it is an absolute path) and
    // "\\LocalSystem". Empty for an unknown code.
    QStringList commandArguments(int code) const;
    // The whole command line of a command, program first: the control
    // program, behind the elevation program when the command needs root.
    QStringList commandLine(int code) const;

    // Runs one command. Start, stop, resume, pause and uninstall never
    // wait: 0 once started. Queries and the install wait when asked to and
    // return the control program's exit code. -1 when the control program
    // is missing, the code is unknown, or the launch failed, crashed or hit
    // its time limit.
    int exec(int code, bool wait);

    // All the root work of the controller's start in one elevated run,
    // waited for: the public ini into the system scope, the public database
    // when the system scope has none, and an install of the service program
    // (in the controller's folder) unless `withInstall` is false or it is
    // installed already. The control program's exit code: 0 done, 1 the
    // settings were not copied, 5 the database copy or the install failed
    // after them (ServiceControlExitCode); -1 when it could not be run.
    // errorText() says what failed; outputText() holds the run's notes.
    int setUp(bool withInstall);
    // Runs one command and waits for its end, whatever the command: the
    // control program's exit code (0 done; for a query, the answer), -1
    // when it could not be run; errorText() says what failed.
    int execAndWait(int code);
    // Whether the waited command under way still waits for an
    // administrator's approval: its elevation program has neither become
    // the control program nor started it yet. Once it has, the command
    // counts as approved until its end.
    bool approvalAsked();
    // Copies the public ini into the system scope; waits for the copy. The
    // control program's exit code (0 done), -1 when it could not be run.
    int copyIniToSystemScope();
    // All the root work of Apply in one elevated run, waited for: the public
    // ini into the system scope, the installed start type changed to the
    // ini's when it differs, and a running service started again. The
    // control program's exit code: 0 done, 1 the settings were not copied,
    // 6 the change or the restart failed after them
    // (ServiceControlExitCode); -1 when it could not be run. errorText()
    // says what failed.
    int apply();

    // The last state a poll or a waited query found: 0 not installed,
    // 1 stopped, 2 running. Every change is reported by stateChanged.
    int currentState() const { return m_lastState; }
    // How long a start of the service has been under way, in seconds, as
    // the last poll or waited query said (or, since then, a start of this
    // panel's own that found one under way); -1 when none is. A start under
    // way leaves the state stopped.
    qint64 startUnderWay() const { return m_startUnderWay; }
    // Whether a start, stop or uninstall of this helper's has not ended yet;
    // with a code, one of that command.
    bool commandUnderWay() const { return !m_commandsUnderWay.isEmpty(); }
    bool commandUnderWay(int code) const { return m_commandsUnderWay.contains(code); }
    bool isCommandAvailable() const;
    bool isPolling() const;
    QString serviceName() const { return m_serviceName; }
    // The service's program: the file init() named, beside this program.
    QString serviceProgram() const;
    // Why the last waited command or failed launch did not succeed.
    QString errorText() const { return m_errorText; }
    // What the last waited command wrote to its standard output.
    QString outputText() const { return m_outputText; }
    // Whether the last command that needed root was refused because the
    // control program may not be run as root (errorText() says why).
    bool controlProgramRefused() const { return m_controlProgramRefused; }

    // The control program; pylo-servicectl in the controller's folder
    // unless set.
    void setControlProgram(const QString &path) { m_controlProgram = path; }
    QString controlProgram() const { return m_controlProgram; }
    // The program that runs a command as root; none (run directly) when
    // the controller is root, else pkexec.
    void setElevationProgram(const QString &path) { m_elevationProgram = path; }
    // How long a command may take before it is killed.
    void setTimeLimit(int ms) { m_timeLimitMs = ms; }

signals:
    // The service's state whenever a poll or a waited query finds it
    // different from the last.
    void stateChanged(int state);
    // A start under way was found, has gone on for longer, or is over
    // (-1); reported after the state that came with it.
    void startUnderWayChanged(qint64 seconds);
    // A command that did not wait has failed; `message` says why, and
    // `exitCode` is the control program's (or the elevation program's)
    // exit code, -1 when it did not finish.
    void commandFailed(int code, const QString &message, int exitCode);
    // A poll's query has ended, whatever it found.
    void polled();

private:
    QStringList _commandLine(const QStringList &arguments, bool changesSystem) const;
    static QString _publicFolder();
    int _runElevated(const QStringList &arguments);
    QString _programForRoot();
    QString _resolvedForRoot(QString &problem) const;
    int _launch(int code, QStringList line, bool wait);
    QString _failureText(int exitCode, const QString &errorOutput, bool elevated) const;
    static bool _isState(int code);
    void _pollTick();
    void _takeState(int state);
    void _takeQueryAnswer(int state, const QString &output);
    void _takeRunNotice(const QString &output);

    ShellExecuteExHelper *m_pollLauncher;
    QTimer *m_pollTimer;
    int m_lastState = 0;
    qint64 m_startUnderWay = -1;
    QList<int> m_commandsUnderWay;
    QString m_serviceName;
    QString m_serviceFile;
    QString m_controlProgram;
    QString m_elevationProgram;
    // The waited elevated run under way: its process id (0 when none) and
    // the file name of the control program it runs once approved.
    qint64 m_waitedPid = 0;
    QString m_waitedProgram;
    QString m_errorText;
    QString m_outputText;
    bool m_controlProgramRefused = false;
    int m_timeLimitMs;
};
