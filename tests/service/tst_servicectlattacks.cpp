#include "common/ConfigHandler.h"
#include "common/SystemSettings.h"
#include "model/UserData.h"
#include "service/ProcessHandle.h"
#include "service/ServiceProcess.h"
#include "servicecontrol/ServiceControlExitCode.h"
#include "storage/LocalStorage.h"
#include "tests/service/ServiceCtlAttacksFixture.h"
#include "tests/service/ServiceTestSupport.h"
#include "tests/service/StalledProcess.h"
#include "tests/service/StallingFileSystem.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HttpsTestClient.h"
#include "tests/support/SimultaneousRun.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <grp.h>
#include <memory>
#include <pwd.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Exit = ServiceControlExitCode;
using namespace ServiceTestSupport;

namespace {
const QString realService = QStringLiteral(PYLO_SERVICE_PROGRAM);
constexpr uid_t kNobody = 65534;
const QString pidFileName = QStringLiteral("pylo-kestrum-db-service.pid");
const QString runningFileName = QStringLiteral("pylo-kestrum-db-service.running");
const QString registrationName = QStringLiteral("pylo-kestrum-db-service.registration");
const QString logFileName = QStringLiteral("pylo-kestrum-db-service.log");
const QString runLockName = QStringLiteral("pylo-kestrum-db-service.lock");
// A run of pylo-servicectl under this guard cannot signal anything: every
// call that sends a signal fails with EPERM before the kernel sees it, and
// is logged with its target.
const QStringList killGuard {
    QStringLiteral("-f"), QStringLiteral("-qq"),
    QStringLiteral("-e"), QStringLiteral("trace=kill,tkill,tgkill,pidfd_open,pidfd_send_signal"),
    QStringLiteral("-e"), QStringLiteral("inject=kill,tkill,tgkill,pidfd_send_signal:error=EPERM")};

// The ids of a running process, from /proc: "Uid:", "Gid:" and "Groups:".
QByteArray statusLine(pid_t pid, const QByteArray &name)
{
    for (const QByteArray &line : readFile(QStringLiteral("/proc/%1/status").arg(pid)).split('\n')) {
        if (line.startsWith(name))
            return line.mid(name.size()).simplified();
    }
    return QByteArray();
}

// A line of /proc/<pid>/limits with its spaces simplified: "Max file size
// unlimited unlimited bytes".
QByteArray limitLine(pid_t pid, const QByteArray &name)
{
    for (const QByteArray &line :
         readFile(QStringLiteral("/proc/%1/limits").arg(pid)).split('\n')) {
        if (line.startsWith(name))
            return line.simplified();
    }
    return QByteArray();
}

// The nice value of a running process: field 19 of /proc/<pid>/stat, the
// 17th after the command's closing parenthesis.
QByteArray niceValue(pid_t pid)
{
    const QByteArray stat = readFile(QStringLiteral("/proc/%1/stat").arg(pid));
    return stat.mid(stat.lastIndexOf(')') + 2).split(' ').value(16);
}

// Whether `signal` is in a signal set line of /proc/<pid>/status ("SigIgn:").
bool inSignalSet(pid_t pid, const QByteArray &set, int signal)
{
    return (statusLine(pid, set).toULongLong(nullptr, 16) >> (signal - 1)) & 1;
}

// What a shell of root's may hand on to the root tool it runs: a
// descriptor (open across exec) on a file only root may read, nice 15, soft
// limits of 4 MiB on file size and an hour on CPU time, SIGHUP ignored and
// SIGUSR2 blocked. Runs in the new process, before the tool.
constexpr int kStartersDescriptor = 77;
void takeOnStartersState(const QByteArray &secret)
{
    const int fd = ::open(secret.constData(), O_RDONLY);
    if (fd < 0 || ::dup2(fd, kStartersDescriptor) < 0 || ::setpriority(PRIO_PROCESS, 0, 15) != 0)
        ::_exit(125);
    for (const auto &[resource, soft] : {std::pair<int, rlim_t> {RLIMIT_FSIZE, 4 * 1024 * 1024},
                                         std::pair<int, rlim_t> {RLIMIT_CPU, 3600}}) {
        struct rlimit limit;
        ::getrlimit(resource, &limit);
        limit.rlim_cur = soft;
        if (::setrlimit(resource, &limit) != 0)
            ::_exit(125);
    }
    ::signal(SIGHUP, SIG_IGN);
    sigset_t blocked;
    ::sigemptyset(&blocked);
    ::sigaddset(&blocked, SIGUSR2);
    ::sigprocmask(SIG_BLOCK, &blocked, nullptr);
}

// Whether root may raise a hard limit here (CAP_SYS_RESOURCE): tried on
// the file-size limit of a child.
bool mayRaiseHardLimits()
{
    const pid_t child = ::fork();
    if (child == 0) {
        struct rlimit limit = {4 * 1024 * 1024, 4 * 1024 * 1024};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        limit = {RLIM_INFINITY, RLIM_INFINITY};
        ::_exit(::setrlimit(RLIMIT_FSIZE, &limit) == 0 ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status)
           && WEXITSTATUS(status) == 0;
}

// How a stranger holds the files it can open.
enum class Hold { Open, OfdReadLock, PosixReadLock, SharedFlock, ExclusiveFlock };

// A child process that takes on another account and then opens and locks
// what it can of `paths` until it goes; result() tells, per path, 0 when
// it holds the path as asked, else the errno that stopped it.
class Stranger
{
public:
    Stranger(uid_t uid, gid_t gid, Hold hold, const QStringList &paths) : m_paths(paths)
    {
        std::vector<QByteArray> encoded;
        for (const QString &path : paths)
            encoded.push_back(QFile::encodeName(path));
        int results[2];
        int control[2];
        if (::pipe2(results, O_CLOEXEC) != 0 || ::pipe2(control, O_CLOEXEC) != 0)
            return;
        m_pid = ::fork();
        if (m_pid == 0) {
            // Only async-signal-safe calls from here on.
            ::close(results[0]);
            ::close(control[1]);
            if (!becomeUser(uid, gid))
                ::_exit(1);
            for (const QByteArray &path : encoded) {
                int error = takeHold(path.constData(), hold);
                [[maybe_unused]] const ssize_t written = ::write(results[1], &error, sizeof error);
            }
            char end;
            [[maybe_unused]] const ssize_t got = ::read(control[0], &end, 1);
            ::_exit(0);
        }
        ::close(results[1]);
        ::close(control[0]);
        m_control = control[1];
        for (qsizetype i = 0; i < paths.size(); ++i) {
            int error = -1;
            if (::read(results[0], &error, sizeof error) != sizeof error)
                break;
            m_results.append(error);
        }
        ::close(results[0]);
    }

    ~Stranger()
    {
        if (m_control >= 0)
            ::close(m_control);
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
    }

    bool isValid() const { return m_pid > 0 && m_results.size() == m_paths.size(); }
    int result(const QString &path) const { return m_results.value(m_paths.indexOf(path), -1); }

private:
    static int takeHold(const char *path, Hold hold)
    {
        const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            return errno;
        struct flock lock = {};
        lock.l_type = F_RDLCK;
        lock.l_whence = SEEK_SET;
        int taken = 0;
        switch (hold) {
        case Hold::Open:
            break;
        case Hold::OfdReadLock:
            taken = ::fcntl(fd, F_OFD_SETLK, &lock);
            break;
        case Hold::PosixReadLock:
            taken = ::fcntl(fd, F_SETLK, &lock);
            break;
        case Hold::SharedFlock:
            taken = ::flock(fd, LOCK_SH | LOCK_NB);
            break;
        case Hold::ExclusiveFlock:
            taken = ::flock(fd, LOCK_EX | LOCK_NB);
            break;
        }
        return taken == 0 ? 0 : errno;
    }

    QStringList m_paths;
    QList<int> m_results;
    pid_t m_pid = -1;
    int m_control = -1;
};

// How a process keeps a read lock on the pid file: its own POSIX lock, its
// own OFD lock, or an OFD lock whose descriptor the locker handed over to a
// process of another account and ended, that process running as pid 1 of a
// PID namespace of its own or not.
enum class Keep { PosixLock, OfdLock, HandedOver, HandedIntoNamespace };

// Where a descriptor goes from the locker to the keeper.
bool sendDescriptor(int socket, int fd)
{
    char byte = 0;
    iovec data = {&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof fd)] = {};
    msghdr message = {};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr *header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof fd);
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
    return ::sendmsg(socket, &message, 0) == 1;
}

// The descriptor that came, open across exec; -1 when none did.
int receiveDescriptor(int socket)
{
    char byte = 0;
    iovec data = {&byte, 1};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message = {};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (::recvmsg(socket, &message, 0) != 1)
        return -1;
    const cmsghdr *header = CMSG_FIRSTHDR(&message);
    int fd = -1;
    if (header && header->cmsg_type == SCM_RIGHTS)
        std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
    return fd;
}

// A process that keeps a read lock on a file, as `keep` says, and runs
// keepingCommand with it until this goes: the locker runs as one account
// and the keeper it hands its descriptor to as another. pid() is the
// keeper's, as this PID namespace numbers it.
class LockKeeper
{
public:
    static inline const QByteArray keepingCommand = "/usr/bin/sleep 86400";

    LockKeeper(const QString &path, Keep keep, const ThrowAwayAccount &locker,
               const ThrowAwayAccount &keeper)
    {
        int pids[2];
        int channel[2];
        if (::pipe2(pids, O_CLOEXEC) != 0
            || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0)
            return;
        const bool handed = keep == Keep::HandedOver || keep == Keep::HandedIntoNamespace;
        const pid_t started =
            handed ? startKeeper(keep == Keep::HandedIntoNamespace, keeper, channel, pids[1]) : 0;
        const QByteArray file = QFile::encodeName(path);
        const pid_t lockerPid = started < 0 ? -1 : ::fork();
        if (lockerPid == 0) {
            // Only async-signal-safe calls from here on.
            ::close(channel[1]);
            const int fd = becomeUser(locker.uid(), locker.gid())
                               ? ::open(file.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK)
                               : -1;
            struct flock lock = {};
            lock.l_type = F_RDLCK;
            lock.l_whence = SEEK_SET;
            if (fd < 0 || ::fcntl(fd, keep == Keep::PosixLock ? F_SETLK : F_OFD_SETLK, &lock) != 0)
                ::_exit(1);
            // Handed over, it ends once the keeper has the descriptor.
            char received = 0;
            if (handed)
                ::_exit(sendDescriptor(channel[0], fd) && ::read(channel[0], &received, 1) == 1
                            ? 0
                            : 1);
            const pid_t self = ::getpid();
            [[maybe_unused]] const ssize_t written = ::write(pids[1], &self, sizeof self);
            runKeepingCommand();
        }
        ::close(pids[1]);
        ::close(channel[0]);
        ::close(channel[1]);
        int status = -1;
        if (handed && lockerPid > 0)
            ::waitpid(lockerPid, &status, 0);
        if (keep == Keep::HandedOver)
            m_pid = status == 0 ? started : -1;
        else if ((!handed || status == 0) && ::read(pids[0], &m_pid, sizeof m_pid) != sizeof m_pid)
            m_pid = -1;
        ::close(pids[0]);
        // The process that made the namespace (its keeper is this test's
        // orphan now).
        if (keep == Keep::HandedIntoNamespace && started > 0)
            ::waitpid(started, nullptr, 0);
    }

    ~LockKeeper()
    {
        if (m_pid <= 0)
            return;
        ::kill(m_pid, SIGKILL);
        // This test, pid 1 of its namespace, is the parent of an orphan too.
        ::waitpid(m_pid, nullptr, 0);
    }

    LockKeeper(const LockKeeper &) = delete;
    LockKeeper &operator=(const LockKeeper &) = delete;

    pid_t pid() const { return m_pid; }

private:
    [[noreturn]] static void runKeepingCommand()
    {
        char sleep[] = "/usr/bin/sleep";
        char duration[] = "86400";
        char *const argv[] = {sleep, duration, nullptr};
        char *const envp[] = {nullptr};
        ::execve(sleep, argv, envp);
        ::_exit(127);
    }

    // The keeper, waiting for the descriptor on its end of `channel`, and
    // saying there that it got it. In a new PID namespace, a process in
    // between makes it there, as its pid 1, and tells its pid, as this
    // namespace numbers it, on `pids`.
    static pid_t startKeeper(bool ownNamespace, const ThrowAwayAccount &keeper,
                             const int channel[2], int pids)
    {
        const uid_t uid = keeper.uid();
        const gid_t gid = keeper.gid();
        const pid_t pid = ::fork();
        if (pid != 0)
            return pid;
        ::close(channel[0]);
        const int socket = channel[1];
        if (ownNamespace && ::unshare(CLONE_NEWPID) != 0)
            ::_exit(1);
        const pid_t inner = ownNamespace ? ::fork() : 0;
        if (inner != 0) {
            [[maybe_unused]] const ssize_t written = ::write(pids, &inner, sizeof inner);
            ::_exit(inner > 0 ? 0 : 1);
        }
        const char received = 1;
        if (!becomeUser(uid, gid) || receiveDescriptor(socket) < 0
            || ::write(socket, &received, 1) != 1)
            ::_exit(1);
        runKeepingCommand();
    }

    pid_t m_pid = -1;
};

// The processes that a run under killGuard aimed signals at: the targets of
// its kill calls and the processes it took pidfds of (which its
// pidfd_send_signal calls reach); `sends` counts the calls that tried to send one.
QList<qint64> signalTargets(const QByteArray &log, int &sends)
{
    static const QRegularExpression call(
        QStringLiteral("\\b(kill|tkill|tgkill|pidfd_open)\\((-?\\d+)"));
    QList<qint64> targets;
    sends = 0;
    for (const QByteArray &line : log.split('\n')) {
        const QRegularExpressionMatch match = call.match(QString::fromLatin1(line));
        if (match.hasMatch())
            targets.append(match.captured(2).toLongLong());
        if (line.contains("kill(") || line.contains("pidfd_send_signal("))
            ++sends;
    }
    return targets;
}

// A login of the administrator "ops" (password "Ops1Pass9") at the service
// on `port`: the HTTP status.
long loginStatus(quint16 port, const QString &caFile)
{
    HttpsTest::ClientRequest request;
    request.method = "POST";
    request.target = "/Quenta/v1/DataStorage/Login";
    request.headers = {"Authorization: Basic " + QByteArray("ops:Ops1Pass9").toBase64(),
                       "Content-Type: application/octet-stream"};
    return HttpsTest::Client(caFile).send(port, request).status;
}

// The live processes of this PID namespace that run `program`.
int processesRunning(const QString &program)
{
    int count = 0;
    for (const QString &entry :
         QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const pid_t pid = pid_t(entry.toInt(&ok));
        if (ok && ServiceProcess::isAlive(pid)
            && QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid))
                   == QFileInfo(program).canonicalFilePath())
            ++count;
    }
    return count;
}

// A process of another account that takes the pid of a process that has
// just ended: this test, pid 1 of its namespace, reaps the ended one (its
// orphan) and has the next pid be the one it had. It runs `program` as
// `uid`, so that only its start time tells it from the process before it.
class PidTaker
{
public:
    PidTaker(pid_t pid, uid_t uid, gid_t gid, const QString &program)
    {
        siginfo_t info;
        ::waitid(P_PID, id_t(pid), &info, WEXITED);
        const QByteArray path = QFile::encodeName(program);
        const QByteArray last = QByteArray::number(qint64(pid) - 1);
        const int lastPid = ::open("/proc/sys/kernel/ns_last_pid", O_WRONLY | O_CLOEXEC);
        if (lastPid < 0 || ::write(lastPid, last.constData(), size_t(last.size())) != last.size())
            return;
        ::close(lastPid);
        m_pid = ::fork();
        if (m_pid == 0) {
            char *const argv[] = {const_cast<char *>(path.constData()), nullptr};
            char *const envp[] = {nullptr};
            if (becomeUser(uid, gid))
                ::execve(path.constData(), argv, envp);
            ::_exit(127);
        }
    }
    ~PidTaker()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    PidTaker(const PidTaker &) = delete;
    PidTaker &operator=(const PidTaker &) = delete;

    pid_t pid() const { return m_pid; }

private:
    pid_t m_pid = -1;
};

}

// The caller's attempts on root's installs, starts and stops of the
// service.
class TestServiceCtlAttacks : public ServiceCtlAttacksFixture
{
    Q_OBJECT

private slots:
    void linkInTheProgramPath();
    void unsafePrograms_data();
    void unsafePrograms();
    void programFolderOpenedAfterInstall();
    void serviceNeverRunsAsRoot_data();
    void serviceNeverRunsAsRoot();
    void strangersHoldingStateFiles_data();
    void strangersHoldingStateFiles();
    void accountsOwnLockOnThePidFile_data();
    void accountsOwnLockOnThePidFile();
    void lockHolderWhoseMemoryMapWaits();
    void startThatHangsIsEnded();
    void stopSeesTheEndThoughThePidIsTaken();
    void wedgedServiceIsKilled();
    void publishedPidTakenByAnImposter();
    void concurrentStartsMakeOneInstance();
    void changingRunsTakeTurns();
    void uninstallLeavesAHolderItCannotName_data();
    void uninstallLeavesAHolderItCannotName();
    void realServiceThroughItsLife();
    void serviceEnvironmentIsItsOwn();
    void serviceTakesNothingOfItsStarter();
    void hardLinkInTheWorkingFolderKeepsItsOwner();
    void startersHardFileSizeLimit();
    void systemIniThatIsNoFile_data();
    void systemIniThatIsNoFile();
    void applyOverASystemIniThatIsNoFile_data();
    void applyOverASystemIniThatIsNoFile();

private:
    int guardedRun(const QString &option, QList<qint64> &targets, int &sends, QByteArray *output);
    int testctl(const QString &option, QByteArray *output = nullptr);
    void verifyStateForAll(int expected);
    void installAndStart(const QString &program);
    QString rootProgram(const QString &folder, mode_t folderMode = 0755);
    quint16 prepareRealService(QString &program);
};


// A run of the test build with `option` under killGuard: whatever it
// tries, nothing is signalled.
int TestServiceCtlAttacks::guardedRun(const QString &option, QList<qint64> &targets, int &sends,
                                      QByteArray *output)
{
    QTemporaryDir logFolder;
    const QString log = logFolder.filePath(QStringLiteral("strace.log"));
    const int code = servicectl(QStringLiteral("strace"),
                                killGuard
                                    + QStringList {QStringLiteral("-o"), log,
                                                   testProgram("service_servicectl_testprogram"),
                                                   serviceName, option},
                                output);
    targets = signalTargets(readFile(log), sends);
    return code;
}

// A copy of the idle service program in a folder of root's below the
// program root.
QString TestServiceCtlAttacks::rootProgram(const QString &folder, mode_t folderMode)
{
    const QString path = m_programRoot->filePath(folder);
    QDir().mkpath(path);
    ::chmod(QFile::encodeName(path).constData(), folderMode);
    const QString program = path + QStringLiteral("/service");
    QFile::remove(program);
    QFile::copy(testProgram("service_idleprogram"), program);
    ::chmod(QFile::encodeName(program).constData(), 0755);
    return program;
}

// The caller links a folder of root's into its own folder, installs the
// program through the link and then points the link at a script of its
// own: the registration holds the resolved program, which is what starts.
void TestServiceCtlAttacks::linkInTheProgramPath()
{
    const QString program = rootProgram(QStringLiteral("linked"));
    const QString link = callerPath(QStringLiteral("home/lnk"));
    QVERIFY(QFile::link(QFileInfo(program).path(), link));
    const QString evil = callerPath(QStringLiteral("home/evil"));
    QVERIFY(QDir().mkpath(evil));
    QVERIFY(writeFile(evil + QStringLiteral("/service"), "#!/bin/sh\nexec sleep 60\n"));
    QVERIFY(QFile::setPermissions(evil + QStringLiteral("/service"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    for (const QString &path : {evil, evil + QStringLiteral("/service")})
        giveToCaller(path);

    const QString testctl = testProgram("service_servicectl_testprogram");
    QByteArray output;
    QCOMPARE(servicectl(testctl, {QStringLiteral("-i"), link + QStringLiteral("/service"), localSystem}, &output),
             Exit::done);
    const QSettings registration(m_stateFolder + QStringLiteral("/pylo-kestrum-db-service.registration"),
                                 QSettings::IniFormat);
    QCOMPARE(registration.value(QStringLiteral("Program")).toString(), QFileInfo(program).canonicalFilePath());

    QVERIFY(QFile::remove(link));
    QVERIFY(QFile::link(evil, link));
    giveToCaller(link);
    QCOMPARE(servicectl(testctl, {serviceName, QStringLiteral("-s")}, &output), Exit::done);
    const pid_t pid = servicePid();
    QVERIFY(pid > 0);
    QCOMPARE(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)), QFileInfo(program).canonicalFilePath());
    const QByteArray uid = QByteArray::number(m_service->uid());
    QCOMPARE(statusLine(pid, "Uid:"), uid + ' ' + uid + ' ' + uid + ' ' + uid);
}

void TestServiceCtlAttacks::unsafePrograms_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("root's program in the caller's folder") << "caller folder" << QByteArray("must belong to root");
    QTest::newRow("folder writable by its group") << "group-writable folder" << QByteArray("writable by group");
    QTest::newRow("folder writable by all") << "other-writable folder" << QByteArray("writable by group");
    QTest::newRow("the caller's program") << "caller program" << QByteArray("must belong to root");
    QTest::newRow("link to the caller's program") << "link to caller program" << QByteArray("must belong to root");
    QTest::newRow("below /tmp") << "temporary folder" << QByteArray("writable by group");
}

void TestServiceCtlAttacks::unsafePrograms()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, message);
    QString given;
    if (kind == QLatin1String("caller folder")) {
        const QString folder = callerPath(QStringLiteral("home/bin"));
        QVERIFY(QDir().mkpath(folder));
        giveToCaller(folder);
        given = folder + QStringLiteral("/service");
        QVERIFY(QFile::copy(testProgram("service_idleprogram"), given));
    } else if (kind == QLatin1String("group-writable folder")) {
        given = rootProgram(QStringLiteral("groupwritable"), 0775);
    } else if (kind == QLatin1String("other-writable folder")) {
        given = rootProgram(QStringLiteral("otherwritable"), 01777);
    } else if (kind == QLatin1String("caller program")) {
        given = rootProgram(QStringLiteral("callerprogram"));
        QCOMPARE(::chown(QFile::encodeName(given).constData(), m_caller->uid(), m_caller->gid()), 0);
    } else if (kind == QLatin1String("link to caller program")) {
        // Named to set the title of root's terminal and turn its text.
        const QString target = callerPath(QStringLiteral("home/service\x1b]2;owned\x07\u202e"));
        QVERIFY(QFile::copy(testProgram("service_idleprogram"), target));
        giveToCaller(target);
        given = m_programRoot->filePath(QStringLiteral("link"));
        QFile::remove(given);
        QVERIFY(QFile::link(target, given));
    } else {
        given = m_env->root() + QStringLiteral("/service");
        QVERIFY(QFile::copy(testProgram("service_idleprogram"), given));
    }
    QByteArray output;
    QCOMPARE(servicectl(testProgram("service_servicectl_testprogram"), {QStringLiteral("-i"), given, localSystem},
                        &output),
             Exit::failed);
    QVERIFY2(output.contains(message), output.constData());
    QVERIFY2(!ServiceTestSupport::holdsRawControl(output), output.toPercentEncoding(" /").constData());
    QVERIFY(!QFile::exists(m_stateFolder + QStringLiteral("/pylo-kestrum-db-service.registration")));
}

// The start checks the registered program again: a folder on its way that
// became writable by others since the install refuses the start.
void TestServiceCtlAttacks::programFolderOpenedAfterInstall()
{
    const QString program = rootProgram(QStringLiteral("opened"));
    const QString testctl = testProgram("service_servicectl_testprogram");
    QCOMPARE(servicectl(testctl, {QStringLiteral("-i"), program, localSystem}), Exit::done);
    QCOMPARE(::chmod(QFile::encodeName(QFileInfo(program).path()).constData(), 0777), 0);
    QByteArray output;
    const int code = servicectl(testctl, {serviceName, QStringLiteral("-s")}, &output);
    ::chmod(QFile::encodeName(QFileInfo(program).path()).constData(), 0755);
    QCOMPARE(code, Exit::failed);
    QVERIFY2(output.contains("start refused") && output.contains("writable by group"), output.constData());
    QCOMPARE(servicePid(), pid_t(0));
}

void TestServiceCtlAttacks::serviceNeverRunsAsRoot_data()
{
    QTest::addColumn<bool>("rootAccount");
    QTest::newRow("the service's account") << false;
    QTest::newRow("an account that is root") << true;
}

// The plain back end runs the service as its account: every user and group
// id of the process is the account's, without other groups; an account
// that is root is refused and nothing runs.
void TestServiceCtlAttacks::serviceNeverRunsAsRoot()
{
    QFETCH(bool, rootAccount);
    const QString account = rootAccount ? QStringLiteral("root") : m_service->name();
    const QString testctl = testProgram("service_servicectl_testprogram");
    const QString program = rootProgram(QStringLiteral("plain"));
    QByteArray output;
    QCOMPARE(servicectl(testctl, {QStringLiteral("-i"), program, localSystem}, &output, account), Exit::done);
    const int code = servicectl(testctl, {serviceName, QStringLiteral("-s")}, &output, account);
    if (rootAccount) {
        QCOMPARE(code, Exit::failed);
        QVERIFY2(output.contains("never run as root"), output.constData());
        QCOMPARE(servicePid(), pid_t(0));
        return;
    }
    QCOMPARE(code, Exit::done);
    const pid_t pid = servicePid();
    QVERIFY(pid > 0);
    const QByteArray uid = QByteArray::number(m_service->uid());
    const QByteArray gid = QByteArray::number(m_service->gid());
    QCOMPARE(statusLine(pid, "Uid:"), uid + ' ' + uid + ' ' + uid + ' ' + uid);
    QCOMPARE(statusLine(pid, "Gid:"), gid + ' ' + gid + ' ' + gid + ' ' + gid);
    QCOMPARE(statusLine(pid, "Groups:"), QByteArray());
    QCOMPARE(QFileInfo(m_env->systemRoot() + QStringLiteral("/System32")).ownerId(), m_service->uid());
    QCOMPARE(servicectl(testctl, {serviceName, QStringLiteral("-t")}, &output, account), Exit::done);
}

void TestServiceCtlAttacks::strangersHoldingStateFiles_data()
{
    QTest::addColumn<int>("hold");
    QTest::newRow("open only") << int(Hold::Open);
    QTest::newRow("OFD read lock") << int(Hold::OfdReadLock);
    QTest::newRow("POSIX read lock") << int(Hold::PosixReadLock);
    QTest::newRow("shared flock") << int(Hold::SharedFlock);
    QTest::newRow("exclusive flock") << int(Hold::ExclusiveFlock);
}

// Another account (nobody) opens and locks whatever it can of the state
// folder: the pid file is not among it. Whatever it holds, the state is
// told as it is, to root and to an ordinary user; a start starts; a stop,
// run under killGuard, aims at the service alone.
void TestServiceCtlAttacks::strangersHoldingStateFiles()
{
    QFETCH(int, hold);
    const QString testctl = testProgram("service_servicectl_testprogram");
    const QStringList held {m_stateFolder, stateFile(pidFileName), stateFile(runningFileName),
                            stateFile(registrationName)};
    QByteArray output;
    QCOMPARE(servicectl(testctl,
                        {QStringLiteral("-i"), rootProgram(QStringLiteral("held")), localSystem},
                        &output),
             Exit::done);
    // An instance that ended without a stop leaves its pid published.
    QCOMPARE(servicectl(testctl, {serviceName, QStringLiteral("-s")}, &output), Exit::done);
    const pid_t ended = servicePid();
    QVERIFY(ended > 0);
    QCOMPARE(::kill(ended, SIGKILL), 0);
    QTRY_VERIFY(!ServiceProcess::isAlive(ended));
    QVERIFY(QFileInfo::exists(stateFile(runningFileName)));

    QList<qint64> targets;
    int sends = 0;
    {
        const Stranger stranger(kNobody, kNobody, Hold(hold), held);
        QVERIFY(stranger.isValid());
        QCOMPARE(stranger.result(stateFile(pidFileName)), EACCES);
        QCOMPARE(stranger.result(stateFile(runningFileName)), 0);
        QCOMPARE(servicectl(testctl, {serviceName, QStringLiteral("-q")}), Exit::stateStopped);
        QCOMPARE(servicectl(testctl, {serviceName, QStringLiteral("-q")}, nullptr, QString(),
                            m_caller.get()),
                 Exit::stateStopped);
        QCOMPARE(guardedRun(QStringLiteral("-t"), targets, sends, &output), Exit::failed);
        QVERIFY2(output.contains("is not running"), output.constData());
        QCOMPARE(targets, QList<qint64>());
        QCOMPARE(servicectl(testctl, {serviceName, QStringLiteral("-s")}, &output), Exit::done);
    }
    const pid_t pid = servicePid();
    QVERIFY(pid > 0 && pid != ended);
    {
        const Stranger stranger(kNobody, kNobody, Hold(hold), held);
        QVERIFY(stranger.isValid());
        QCOMPARE(stranger.result(stateFile(pidFileName)), EACCES);
        QCOMPARE(stranger.result(stateFile(runningFileName)), 0);
        QCOMPARE(servicectl(testctl, {serviceName, QStringLiteral("-q")}), Exit::stateRunning);
        QCOMPARE(servicectl(testctl, {serviceName, QStringLiteral("-q")}, nullptr, QString(),
                            m_caller.get()),
                 Exit::stateRunning);
        QCOMPARE(servicectl(testctl, {serviceName, QStringLiteral("-s")}, &output), Exit::failed);
        QVERIFY2(output.contains("already running"), output.constData());
        // The guard turns the signal down, so the stop fails.
        QCOMPARE(guardedRun(QStringLiteral("-t"), targets, sends, &output), Exit::failed);
        QVERIFY2(output.contains("Cannot signal the service"), output.constData());
        QCOMPARE(targets, QList<qint64> {pid});
        QCOMPARE(sends, 1);
        QCOMPARE(servicePid(), pid);
    }
    QCOMPARE(servicectl(testctl, {serviceName, QStringLiteral("-t")}, &output), Exit::done);
    QCOMPARE(servicePid(), pid_t(0));
    QCOMPARE(servicectl(testctl, {serviceName, QStringLiteral("-q")}, nullptr, QString(),
                        m_caller.get()),
             Exit::stateStopped);
}

void TestServiceCtlAttacks::accountsOwnLockOnThePidFile_data()
{
    QTest::addColumn<int>("keep");
    QTest::newRow("POSIX read lock (names its process)") << int(Keep::PosixLock);
    QTest::newRow("OFD read lock (names no process)") << int(Keep::OfdLock);
    QTest::newRow("OFD read lock handed to another account") << int(Keep::HandedOver);
    QTest::newRow("OFD read lock handed to pid 1 of a PID namespace")
        << int(Keep::HandedIntoNamespace);
}

// Only the service's own account can open the pid file besides root. A lock
// it takes there while the service is stopped is a stranger's: the service
// counts as stopped, and a stop, a start and an uninstall, each under
// killGuard, signal nothing, do nothing past it and say why. Each names
// whatever keeps the lock, when the lock names no process the processes
// that hold the file open, with their account and command, tells one in a
// PID namespace of its own apart, and says how root ends it. Once that lock
// is gone, a start starts the service.
void TestServiceCtlAttacks::accountsOwnLockOnThePidFile()
{
    QFETCH(int, keep);
    const QString testctl = testProgram("service_servicectl_testprogram");
    QByteArray output;
    QCOMPARE(servicectl(testctl,
                        {QStringLiteral("-i"), rootProgram(QStringLiteral("own")), localSystem},
                        &output),
             Exit::done);
    QCOMPARE(servicectl(testctl, {serviceName, QStringLiteral("-s")}, &output), Exit::done);
    QCOMPARE(servicectl(testctl, {serviceName, QStringLiteral("-t")}, &output), Exit::done);
    const bool handed = Keep(keep) == Keep::HandedOver || Keep(keep) == Keep::HandedIntoNamespace;
    const bool ownNamespace = Keep(keep) == Keep::HandedIntoNamespace;
    const ThrowAwayAccount &keeperAccount = handed ? *m_caller : *m_service;
    {
        const LockKeeper keeper(stateFile(pidFileName), Keep(keep), *m_service, keeperAccount);
        QVERIFY(keeper.pid() > 0);
        QVERIFY(servicePid() != 0);
        const QByteArray pid = QByteArray::number(keeper.pid());
        QCOMPARE(servicectl(testctl, {serviceName, QStringLiteral("-q")}), Exit::stateStopped);
        const auto verifyNamed = [&](const char *option, const QList<QByteArray> &refusal) {
            QList<qint64> targets;
            int sends = 0;
            QCOMPARE(guardedRun(QString::fromLatin1(option), targets, sends, &output),
                     Exit::failed);
            for (const QByteArray &words : refusal)
                QVERIFY2(output.contains(words), output.constData());
            QVERIFY2(output.contains("pid " + pid + " (")
                         && output.contains("account \"" + keeperAccount.name().toUtf8() + "\"")
                         && output.contains("command \"" + LockKeeper::keepingCommand + "\"")
                         && output.contains("kill -9 " + pid),
                     output.constData());
            QVERIFY2(output.contains("pid 1 of another PID namespace") == ownNamespace
                         && output.contains("ends that namespace") == ownNamespace,
                     output.constData());
            QCOMPARE(output.contains("a lock that names no process"),
                     Keep(keep) != Keep::PosixLock);
            QCOMPARE(targets, QList<qint64>());
            QCOMPARE(sends, 0);
            QVERIFY(ServiceProcess::isAlive(keeper.pid()));
        };
        verifyNamed("-t", {"held by a stranger", "no process was signalled"});
        if (QTest::currentTestFailed())
            return;
        verifyNamed("-s", {"which is not recognised as the service", "nothing was started"});
        if (QTest::currentTestFailed())
            return;
        verifyNamed("-u", {"which is not recognised as the service", "nothing was removed"});
        if (QTest::currentTestFailed())
            return;
        QVERIFY(QFileInfo::exists(stateFile(registrationName)));
        // The pid file it holds is still the one there.
        QVERIFY(servicePid() != 0);
        QCOMPARE(servicectl(testctl, {serviceName, QStringLiteral("-q")}), Exit::stateStopped);
    }
    QCOMPARE(servicectl(testctl, {serviceName, QStringLiteral("-s")}, &output), Exit::done);
    QCOMPARE(servicectl(testctl, {serviceName, QStringLiteral("-q")}), Exit::stateRunning);
    QCOMPARE(servicectl(testctl, {serviceName, QStringLiteral("-t")}, &output), Exit::done);
    QCOMPARE(servicectl(testctl, {serviceName, QStringLiteral("-q")}), Exit::stateStopped);
}

// The service's account keeps a POSIX lock on the pid file in a process
// whose memory map it keeps locked through a file system it serves: root's
// start, stop and uninstall each refuse within the search's time, naming the
// process by pid and account and saying its command was not read. Once it
// is gone, a start starts the service.
void TestServiceCtlAttacks::lockHolderWhoseMemoryMapWaits()
{
    const QString testctl = testProgram("service_servicectl_testprogram");
    QByteArray output;
    QCOMPARE(servicectl(testctl,
                        {QStringLiteral("-i"), rootProgram(QStringLiteral("stalled")), localSystem},
                        &output),
             Exit::done);
    QCOMPARE(servicectl(testctl, {serviceName, QStringLiteral("-s")}, &output), Exit::done);
    QCOMPARE(servicectl(testctl, {serviceName, QStringLiteral("-t")}, &output), Exit::done);
    const QTemporaryDir place;
    const QString folder = place.filePath(QStringLiteral("served"));
    QVERIFY(place.isValid() && ::chmod(QFile::encodeName(place.path()).constData(), 0755) == 0
            && QDir().mkdir(folder));
    StallingFileSystem served(folder, 2);
    if (!served.serving())
        QSKIP("This system lets no FUSE file system be mounted here");
    {
        const StalledProcess holder(served, folder + QStringLiteral("/file"),
                                    stateFile(pidFileName), true, m_service->uid(),
                                    m_service->gid());
        QVERIFY(holder.pid() > 0);
        for (const auto &[option, refusal] : {std::pair {"-s", "nothing was started"},
                                              {"-t", "held by a stranger"},
                                              {"-u", "nothing was removed"}}) {
            const QString fault = holder.refusalFault(
                [&](QByteArray &told) {
                    return servicectl(testctl, {serviceName, QString::fromLatin1(option)}, &told);
                },
                refusal, m_service->name());
            QVERIFY2(fault.isEmpty(),
                     qPrintable(QLatin1String(option) + QStringLiteral(": ") + fault));
        }
        QCOMPARE(servicectl(testctl, {serviceName, QStringLiteral("-q")}), Exit::stateStopped);
    }
    QCOMPARE(servicectl(testctl, {serviceName, QStringLiteral("-s")}, &output), Exit::done);
    QCOMPARE(servicectl(testctl, {serviceName, QStringLiteral("-q")}), Exit::stateRunning);
    QCOMPARE(servicectl(testctl, {serviceName, QStringLiteral("-t")}, &output), Exit::done);
}

int TestServiceCtlAttacks::testctl(const QString &option, QByteArray *output)
{
    return servicectl(testProgram("service_servicectl_testprogram"), {serviceName, option}, output);
}

// Root, who asks the pid file's lock, and the caller, who reads what was
// published, are told the same state.
void TestServiceCtlAttacks::verifyStateForAll(int expected)
{
    QCOMPARE(testctl(QStringLiteral("-q")), expected);
    QCOMPARE(servicectl(testProgram("service_servicectl_testprogram"),
                        {serviceName, QStringLiteral("-q")}, nullptr, QString(), m_caller.get()),
             expected);
}

void TestServiceCtlAttacks::installAndStart(const QString &program)
{
    QByteArray output;
    QCOMPARE(servicectl(testProgram("service_servicectl_testprogram"),
                        {QStringLiteral("-i"), program, localSystem}, &output),
             Exit::done);
    QCOMPARE(testctl(QStringLiteral("-s"), &output), Exit::done);
    QVERIFY(servicePid() > 0);
}

// The service stops itself right after it took its pid file, before it is
// ready: the start ends it once it has done no work for the wait, and says
// so, and nobody is told it runs. A start after that starts it, for
// everybody.
void TestServiceCtlAttacks::startThatHangsIsEnded()
{
    const QString program = rootProgram(QStringLiteral("hangs"));
    QByteArray output;
    QCOMPARE(servicectl(testProgram("service_servicectl_testprogram"),
                        {QStringLiteral("-i"), program, localSystem}, &output),
             Exit::done);
    m_callerEnvironment.insert(QStringLiteral("PYLO_IDLE_SERVICE_STOPS"), QStringLiteral("1"));
    m_callerEnvironment.insert(QStringLiteral("PYLO_SERVICECTL_START_MS"), QStringLiteral("1000"));
    QCOMPARE(testctl(QStringLiteral("-s"), &output), Exit::failed);
    QVERIFY2(output.contains("did no work for 1000 ms (no CPU time, nothing read) before it "
                             "reported running; the service was ended; see "
                             + QFile::encodeName(stateFile(logFileName))),
             output.constData());
    QCOMPARE(processesRunning(program), 0);
    QCOMPARE(servicePid(), pid_t(0));
    verifyStateForAll(Exit::stateStopped);

    m_callerEnvironment.remove(QStringLiteral("PYLO_IDLE_SERVICE_STOPS"));
    QCOMPARE(testctl(QStringLiteral("-s"), &output), Exit::done);
    verifyStateForAll(Exit::stateRunning);
    QCOMPARE(processesRunning(program), 1);
}

// As the service ends, a process of another account takes its pid: the
// stop sees the end it waits for all the same, and leaves that process be.
void TestServiceCtlAttacks::stopSeesTheEndThoughThePidIsTaken()
{
    const QString program = rootProgram(QStringLiteral("taken"));
    installAndStart(program);
    const pid_t pid = servicePid();
    QVERIFY(pid > 0);
    const ProcessHandle service(pid);
    QVERIFY(service.isOpen());
    int code = -1;
    QByteArray output;
    std::thread stop([&] { code = testctl(QStringLiteral("-t"), &output); });
    const bool ended = service.waitEnded(20000);
    std::unique_ptr<PidTaker> taker;
    if (ended)
        taker = std::make_unique<PidTaker>(pid, m_service->uid(), m_service->gid(), program);
    stop.join();
    QVERIFY(ended);
    QCOMPARE(taker->pid(), pid);
    QVERIFY2(code == Exit::done, output.constData());
    QVERIFY(ServiceProcess::isAlive(pid));
    verifyStateForAll(Exit::stateStopped);
}

// A service that does not end on SIGTERM (stopped, here) is killed once the
// stop's wait is out, and the stop says so, in its output and the log.
void TestServiceCtlAttacks::wedgedServiceIsKilled()
{
    installAndStart(rootProgram(QStringLiteral("wedged")));
    const pid_t pid = servicePid();
    QVERIFY(pid > 0);
    const ProcessHandle service(pid);
    QCOMPARE(::kill(pid, SIGSTOP), 0);
    m_callerEnvironment.insert(QStringLiteral("PYLO_SERVICECTL_STOP_MS"), QStringLiteral("1000"));
    QByteArray output;
    QCOMPARE(testctl(QStringLiteral("-t"), &output), Exit::done);
    const QByteArray killed =
        QStringLiteral("The service (pid %1) did not stop within 1000 ms and was killed")
            .arg(pid)
            .toUtf8();
    QVERIFY2(output.contains(killed), output.constData());
    QVERIFY(readFile(stateFile(logFileName)).contains(killed));
    QVERIFY(service.waitEnded(0));
    verifyStateForAll(Exit::stateStopped);
}

// The service was killed without a stop, so its pid stays published, and
// the service's account runs the program again under that pid: only the
// start time tells that process from the service, and it is not taken for
// it. A start replaces what was published.
void TestServiceCtlAttacks::publishedPidTakenByAnImposter()
{
    const QString program = rootProgram(QStringLiteral("imposter"));
    installAndStart(program);
    const pid_t pid = servicePid();
    QVERIFY(pid > 0);
    const ProcessHandle service(pid);
    const QByteArray published = readFile(stateFile(runningFileName));
    QCOMPARE(::kill(pid, SIGKILL), 0);
    QVERIFY(service.waitEnded(10000));
    const PidTaker imposter(pid, m_service->uid(), m_service->gid(), program);
    QCOMPARE(imposter.pid(), pid);
    QTRY_COMPARE(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)),
                 QFileInfo(program).canonicalFilePath());
    QCOMPARE(readFile(stateFile(runningFileName)), published);
    verifyStateForAll(Exit::stateStopped);

    QByteArray output;
    QCOMPARE(testctl(QStringLiteral("-s"), &output), Exit::done);
    verifyStateForAll(Exit::stateRunning);
    QCOMPARE(testctl(QStringLiteral("-t"), &output), Exit::done);
    verifyStateForAll(Exit::stateStopped);
    QVERIFY(ServiceProcess::isAlive(pid));
}

// Two starts at once: one starts the service, the other finds it running.
void TestServiceCtlAttacks::concurrentStartsMakeOneInstance()
{
    const QString program = rootProgram(QStringLiteral("twice"));
    QByteArray output;
    QCOMPARE(servicectl(testProgram("service_servicectl_testprogram"),
                        {QStringLiteral("-i"), program, localSystem}, &output),
             Exit::done);
    int codes[2] = {-1, -1};
    QByteArray outputs[2];
    runSimultaneously(2, [&](int i) { codes[i] = testctl(QStringLiteral("-s"), &outputs[i]); });
    QVERIFY2(std::min(codes[0], codes[1]) == Exit::done
                 && std::max(codes[0], codes[1]) == Exit::failed,
             (outputs[0] + outputs[1]).constData());
    QVERIFY2((outputs[0] + outputs[1]).contains("already running"),
             (outputs[0] + outputs[1]).constData());
    QCOMPARE(processesRunning(program), 1);
    const pid_t pid = servicePid();
    QCOMPARE(readFile(stateFile(runningFileName)).split(' ').value(0), QByteArray::number(pid));
    verifyStateForAll(Exit::stateRunning);
    QCOMPARE(testctl(QStringLiteral("-t"), &output), Exit::done);
    QCOMPARE(processesRunning(program), 0);
}

// While one changing run holds the lock, another waits for it, at most as
// long as it may, and then gives up saying why; queries answer meanwhile.
void TestServiceCtlAttacks::changingRunsTakeTurns()
{
    const QString program = rootProgram(QStringLiteral("turns"));
    QByteArray output;
    QCOMPARE(servicectl(testProgram("service_servicectl_testprogram"),
                        {QStringLiteral("-i"), program, localSystem}, &output),
             Exit::done);
    const int lock =
        ::open(QFile::encodeName(stateFile(runLockName)).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(lock >= 0);
    QCOMPARE(::flock(lock, LOCK_EX), 0);
    m_callerEnvironment.insert(QStringLiteral("PYLO_SERVICECTL_LOCK_MS"), QStringLiteral("300"));
    const int blocked = testctl(QStringLiteral("-s"), &output);
    const int query = testctl(QStringLiteral("-q"));
    ::close(lock);
    QCOMPARE(blocked, Exit::failed);
    QVERIFY2(output.contains("Another run of pylo-servicectl") && output.contains("try again"),
             output.constData());
    QCOMPARE(servicePid(), pid_t(0));
    QCOMPARE(query, Exit::stateStopped);
    QCOMPARE(testctl(QStringLiteral("-s"), &output), Exit::done);
    verifyStateForAll(Exit::stateRunning);
}

void TestServiceCtlAttacks::uninstallLeavesAHolderItCannotName_data()
{
    QTest::addColumn<QString>("holder");
    QTest::addColumn<QByteArray>("named");
    QTest::newRow("the account's OFD lock (no pid)")
        << "OFD lock" << QByteArray("a lock that names no process");
    QTest::newRow("the account's POSIX lock (another program)")
        << "POSIX lock" << QByteArray("pid ");
    // There the lock names pid 0, and /proc shows none of the service.
    QTest::newRow("the service, seen from a PID namespace inside")
        << "nested" << QByteArray("a lock that names no process");
}

// Neither a start nor an uninstall goes past a lock on the pid file that it
// cannot put down to the service: each says why and names the holder,
// removes nothing and signals nothing. Once that holder is gone, or seen
// as the service again, the uninstall goes ahead.
void TestServiceCtlAttacks::uninstallLeavesAHolderItCannotName()
{
    QFETCH(QString, holder);
    QFETCH(QByteArray, named);
    const QString program = rootProgram(QStringLiteral("unnamed"));
    installAndStart(program);
    const pid_t pid = servicePid();
    QByteArray output;
    std::unique_ptr<Stranger> stranger;
    const bool nested = holder == QLatin1String("nested");
    if (!nested) {
        QCOMPARE(testctl(QStringLiteral("-t"), &output), Exit::done);
        stranger = std::make_unique<Stranger>(
            m_service->uid(), m_service->gid(),
            holder == QLatin1String("OFD lock") ? Hold::OfdReadLock : Hold::PosixReadLock,
            QStringList {stateFile(pidFileName)});
        QVERIFY(stranger->isValid());
        QCOMPARE(stranger->result(stateFile(pidFileName)), 0);
    }
    const QByteArray published = readFile(stateFile(runningFileName));
    const auto run = [&](const QString &option) {
        const QStringList command {testProgram("service_servicectl_testprogram"), serviceName,
                                   option};
        if (!nested)
            return servicectl(command.first(), command.mid(1), &output);
        return servicectl(QStringLiteral("/usr/bin/unshare"),
                          QStringList {QStringLiteral("--pid"), QStringLiteral("--fork"),
                                       QStringLiteral("--mount-proc")}
                              + command,
                          &output);
    };
    QCOMPARE(run(QStringLiteral("-s")), Exit::failed);
    QVERIFY2(output.contains("which is not recognised as the service") && output.contains(named)
                 && output.contains("nothing was started"),
             output.constData());
    QCOMPARE(run(QStringLiteral("-u")), Exit::failed);
    QVERIFY2(output.contains("which is not recognised as the service") && output.contains(named)
                 && output.contains("nothing was removed"),
             output.constData());
    QVERIFY(QFileInfo::exists(stateFile(registrationName)));
    QCOMPARE(readFile(stateFile(runningFileName)), published);
    QVERIFY(servicePid() != 0);
    QCOMPARE(testctl(QStringLiteral("-qt")), Exit::startManual);
    if (nested)
        QVERIFY(ServiceProcess::isAlive(pid));
    stranger.reset();
    QCOMPARE(testctl(QStringLiteral("-u"), &output), Exit::done);
    QVERIFY(!QFileInfo::exists(stateFile(registrationName)));
    QCOMPARE(processesRunning(program), 0);
}

// The real service in a folder of root's, and the system scope it serves:
// a key pair, a free port and a database with the administrator "ops".
// The port, 0 when something could not be made.
quint16 TestServiceCtlAttacks::prepareRealService(QString &program)
{
    const QString folder = m_programRoot->filePath(QStringLiteral("real"));
    program = folder + QStringLiteral("/PyloDBService");
    QFile::remove(program);
    if (!QDir().mkpath(folder) || !QFile::copy(realService, program)
        || ::chmod(QFile::encodeName(program).constData(), 0755) != 0
        || !ConfigHandler::initSysScope(ConfigHandler::systemScopeBasePath()))
        return 0;
    const quint16 port = ChildProcess::freePort();
    const std::unique_ptr<QSettings> ini =
        ConfigHandler::openIni(ConfigHandler::systemScopeIniPath());
    ini->setValue(QStringLiteral("listener/host"), QStringLiteral("127.0.0.1"));
    ini->setValue(QStringLiteral("listener/port"), QString::number(port));
    LocalStorage storage(systemScope(QStringLiteral("data.db")));
    auto user = QSharedPointer<UserData>::create();
    user->setValue(UserData::e_user_name, QStringLiteral("ops"));
    user->setValue(UserData::e_credential, QStringLiteral("Ops1Pass9"));
    user->setValue(UserData::e_user_class, QStringLiteral("0"));
    // Stored under this process's salt, which the service is given.
    const bool ready = ConfigHandler::syncSettings(*ini) && storage.isReady()
                       && storage.privateAction({DataSet::e_write, user}) == 0
                       && SystemSettings::storeCredentialSalt(ConfigHandler::systemScopeIniPath(),
                                                              SystemSettings::credentialSalt());
    return ready ? port : 0;
}

// The real service through the tool: a start whose service idles (its
// start pause) longer than a start may do no work is ended, a start serves
// a login, a service that does not end on SIGTERM is killed, and the next
// start serves again.
void TestServiceCtlAttacks::realServiceThroughItsLife()
{
    QString program;
    const quint16 port = prepareRealService(program);
    QVERIFY(port != 0);
    const QString caFile = systemScope(QStringLiteral("ssl/my.cert"));
    QByteArray output;
    QCOMPARE(servicectl(testProgram("service_servicectl_testprogram"),
                        {QStringLiteral("-i"), program, localSystem}, &output),
             Exit::done);
    // The program alone waits two seconds before it starts.
    m_callerEnvironment.insert(QStringLiteral("PYLO_SERVICECTL_START_MS"), QStringLiteral("1000"));
    QCOMPARE(testctl(QStringLiteral("-s"), &output), Exit::failed);
    QVERIFY2(output.contains("did no work for 1000 ms (no CPU time, nothing read) before it "
                             "reported running; the service was ended"),
             output.constData());
    QCOMPARE(processesRunning(program), 0);
    verifyStateForAll(Exit::stateStopped);
    m_callerEnvironment.remove(QStringLiteral("PYLO_SERVICECTL_START_MS"));

    QCOMPARE(testctl(QStringLiteral("-s"), &output), Exit::done);
    verifyStateForAll(Exit::stateRunning);
    QCOMPARE(loginStatus(port, caFile), 200L);

    const pid_t wedged = servicePid();
    QVERIFY(wedged > 0);
    QCOMPARE(::kill(wedged, SIGSTOP), 0);
    m_callerEnvironment.insert(QStringLiteral("PYLO_SERVICECTL_STOP_MS"), QStringLiteral("1000"));
    QCOMPARE(testctl(QStringLiteral("-t"), &output), Exit::done);
    QVERIFY2(output.contains("did not stop within 1000 ms and was killed"), output.constData());
    QCOMPARE(processesRunning(program), 0);
    verifyStateForAll(Exit::stateStopped);
    m_callerEnvironment.remove(QStringLiteral("PYLO_SERVICECTL_STOP_MS"));

    QCOMPARE(testctl(QStringLiteral("-s"), &output), Exit::done);
    QCOMPARE(loginStatus(port, caFile), 200L);
    QCOMPARE(testctl(QStringLiteral("-u"), &output), Exit::done);
    QVERIFY2(!output.contains("killed"), output.constData());
    QVERIFY(readFile(stateFile(logFileName)).contains("main exit 0"));
    QCOMPARE(processesRunning(program), 0);
}

// The service runs with an environment of its own: nothing of the caller's
// (pkexec's PKEXEC_UID, root's HOME and names, a variable of the caller's
// own), the account's home and names, a fixed PATH.
void TestServiceCtlAttacks::serviceEnvironmentIsItsOwn()
{
    m_callerEnvironment.insert(QStringLiteral("HOME"), QStringLiteral("/root"));
    m_callerEnvironment.insert(QStringLiteral("USER"), QStringLiteral("root"));
    m_callerEnvironment.insert(QStringLiteral("LOGNAME"), QStringLiteral("root"));
    m_callerEnvironment.insert(QStringLiteral("PYLO_CALLERS_OWN"), QStringLiteral("1"));
    const QString testctl = testProgram("service_servicectl_testprogram");
    QByteArray output;
    QCOMPARE(
        servicectl(testctl,
                   {QStringLiteral("-i"), rootProgram(QStringLiteral("environment")), localSystem},
                   &output),
        Exit::done);
    QCOMPARE(servicectl(testctl, {serviceName, QStringLiteral("-s")}, &output), Exit::done);
    const pid_t pid = servicePid();
    QVERIFY(pid > 0);
    QMap<QByteArray, QByteArray> environment;
    for (const QByteArray &entry :
         readFile(QStringLiteral("/proc/%1/environ").arg(pid)).split('\0')) {
        if (!entry.isEmpty())
            environment.insert(entry.left(entry.indexOf('=')), entry.mid(entry.indexOf('=') + 1));
    }
    const passwd *account = ::getpwnam(m_service->name().toLocal8Bit().constData());
    QVERIFY(account);
    QCOMPARE(environment.keys(),
             (QList<QByteArray> {"HOME", "LANG", "LOGNAME", "PATH", "PYLO_SERVICE_CONTROL",
                                 "PYLO_SERVICE_PIDFILE", "USER"}));
    QCOMPARE(environment.value("HOME"), QByteArray(account->pw_dir));
    QCOMPARE(environment.value("USER"), m_service->name().toLocal8Bit());
    QCOMPARE(environment.value("LOGNAME"), m_service->name().toLocal8Bit());
    QCOMPARE(environment.value("PATH"), QByteArray("/usr/local/bin:/usr/bin:/bin"));
    QCOMPARE(environment.value("PYLO_SERVICE_PIDFILE"), QFile::encodeName(stateFile(pidFileName)));
    QCOMPARE(servicectl(testctl, {serviceName, QStringLiteral("-t")}, &output), Exit::done);
}

// Root's tool started from a process that holds a descriptor on a file
// only root may read (which the service's account could otherwise take
// with pidfd_getfd), at nice 15, with low soft limits on file size and CPU
// time, SIGHUP ignored and SIGUSR2 blocked: the service, the real program,
// has none of it, and serves a login.
void TestServiceCtlAttacks::serviceTakesNothingOfItsStarter()
{
    const quint16 port = ChildProcess::freePort();
    QVERIFY(port != 0);
    writeCallerFile(QStringLiteral("pylo_public.ini"), publicIni(port));
    TestCertificate certificate;
    QVERIFY2(certificate.generate(callerPath(QStringLiteral("ssl"))),
             qPrintable(certificate.errorText()));
    for (const QString &path :
         {callerPath(QStringLiteral("ssl")), certificate.certFile(), certificate.keyFile()})
        giveToCaller(path);
    const QString program = m_programRoot->filePath(QStringLiteral("real/PyloDBService"));
    QVERIFY(QDir().mkpath(QFileInfo(program).path()));
    QFile::remove(program);
    QVERIFY(QFile::copy(realService, program));
    QCOMPARE(::chmod(QFile::encodeName(program).constData(), 0755), 0);
    const QString secret = m_env->root() + QStringLiteral("/roots-secret");
    QVERIFY(writeFile(secret, "root's secret"));
    QCOMPARE(::chmod(QFile::encodeName(secret).constData(), 0600), 0);
    const QString testctl = testProgram("service_servicectl_testprogram");
    QByteArray output;
    QCOMPARE(servicectl(testctl,
                        {QStringLiteral("-setup"), m_env->publicDir(), program, localSystem},
                        &output),
             Exit::done);

    const QByteArray secretPath = QFile::encodeName(secret);
    m_starter = [secretPath] { takeOnStartersState(secretPath); };
    QCOMPARE(servicectl(testctl, {serviceName, QStringLiteral("-s")}, &output), Exit::done);
    const pid_t pid = servicePid();
    QVERIFY2(pid > 0, output.constData());
    const QString descriptors = QStringLiteral("/proc/%1/fd").arg(pid);
    for (const QString &fd :
         QDir(descriptors).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot))
        QVERIFY2(QFile::symLinkTarget(descriptors + QLatin1Char('/') + fd) != secret,
                 qPrintable(fd));
    QCOMPARE(niceValue(pid), QByteArray("0"));
    QCOMPARE(limitLine(pid, "Max file size"),
             QByteArray("Max file size unlimited unlimited bytes"));
    QCOMPARE(limitLine(pid, "Max cpu time"),
             QByteArray("Max cpu time unlimited unlimited seconds"));
    QVERIFY(!inSignalSet(pid, "SigIgn:", SIGHUP));
    QVERIFY(!inSignalSet(pid, "SigBlk:", SIGUSR2));

    HttpsTest::ClientRequest login;
    login.method = "POST";
    login.target = "/Quenta/v1/DataStorage/Login";
    login.headers = {
        "Authorization: Basic "
            + (QByteArray(LocalStorage::kPrivateUserName) + ":Aaaaaaaaaaaaaaaaaaaaaaa1").toBase64(),
        "Content-Type: application/octet-stream"};
    const HttpsTest::ClientReply reply =
        HttpsTest::Client(systemScope(QStringLiteral("ssl/my.cert"))).send(port, login);
    QCOMPARE(reply.status, 200L);
    QVERIFY2(reply.body.contains("sp_"), reply.body.constData());
}

// The service's account put a hard link to a file of root's outside into
// its working folder: the start gives it everything else there, but leaves
// that file to root and says so.
void TestServiceCtlAttacks::hardLinkInTheWorkingFolderKeepsItsOwner()
{
    const QString testctl = testProgram("service_servicectl_testprogram");
    QCOMPARE(servicectl(testctl, {QStringLiteral("-i"), rootProgram(QStringLiteral("hardlink")),
                                  localSystem}),
             Exit::done);
    const QString scope = QFileInfo(systemScope(QStringLiteral("data.db"))).path();
    QVERIFY(QDir().mkpath(scope));
    const QString rootsFile = m_env->root() + QStringLiteral("/roots-only");
    QVERIFY(writeFile(rootsFile, "root's"));
    QCOMPARE(::chmod(QFile::encodeName(rootsFile).constData(), 0600), 0);
    const QString hardLink = systemScope(QStringLiteral("data.db"));
    QCOMPARE(
        ::link(QFile::encodeName(rootsFile).constData(), QFile::encodeName(hardLink).constData()),
        0);

    QByteArray output;
    QCOMPARE(servicectl(testctl, {serviceName, QStringLiteral("-s")}, &output), Exit::done);
    QVERIFY(servicePid() > 0);
    QCOMPARE(QFileInfo(rootsFile).ownerId(), uint(0));
    QVERIFY2(
        output.contains(QFile::encodeName(hardLink) + " is not given to the service's account"),
        output.constData());
    QCOMPARE(QFileInfo(scope).ownerId(), m_service->uid());
    QCOMPARE(servicectl(testctl, {serviceName, QStringLiteral("-t")}), Exit::done);
}

// A starter whose hard file-size limit is 4 MiB: root lifts it where it
// may raise hard limits; where it may not (no CAP_SYS_RESOURCE), the start
// is refused and says why, rather than a service that dies writing its
// database.
void TestServiceCtlAttacks::startersHardFileSizeLimit()
{
    const QString testctl = testProgram("service_servicectl_testprogram");
    QCOMPARE(servicectl(testctl, {QStringLiteral("-i"), rootProgram(QStringLiteral("hardlimit")),
                                  localSystem}),
             Exit::done);
    m_starter = [] {
        const struct rlimit limit = {4 * 1024 * 1024, 4 * 1024 * 1024};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
            ::_exit(125);
    };
    QByteArray output;
    const int code = servicectl(testctl, {serviceName, QStringLiteral("-s")}, &output);
    if (mayRaiseHardLimits()) {
        QCOMPARE(code, Exit::done);
        QCOMPARE(limitLine(servicePid(), "Max file size"),
                 QByteArray("Max file size unlimited unlimited bytes"));
        return;
    }
    QCOMPARE(code, Exit::failed);
    QVERIFY2(output.contains("cannot be given the resource limits of a service")
                 && output.contains("start it from a shell without such limits"),
             output.constData());
    QCOMPARE(servicePid(), pid_t(0));
}

void TestServiceCtlAttacks::systemIniThatIsNoFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("FIFO") << "fifo" << QByteArray("is not a regular file");
    QTest::newRow("link to root's file") << "link" << QByteArray("is a symbolic link");
    QTest::newRow("its folder a link")
        << "folder link" << QByteArray("Kestrum_DB_Server is not a folder");
}

// The service's account owns the system scope while the service runs and
// may put anything in the ini's place: -i reads it as the copies read the
// user's files. A FIFO does not hold root up, a link is not followed (root's
// file would make the start automatic), and the install is refused.
void TestServiceCtlAttacks::systemIniThatIsNoFile()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, message);
    const QString rootIni = m_env->root() + QStringLiteral("/rootscope/pylo.ini");
    QVERIFY(QDir().mkpath(QFileInfo(rootIni).path()));
    QVERIFY(writeFile(rootIni, "[Daemon]\nDaemonStartType=Auto\n"));
    const QString scope = QFileInfo(systemScope(QStringLiteral("pylo.ini"))).path();
    if (kind == QLatin1String("folder link")) {
        QVERIFY(QDir().mkpath(QFileInfo(scope).path()));
        QVERIFY(QFile::link(QFileInfo(rootIni).path(), scope));
    } else {
        QVERIFY(QDir().mkpath(scope));
        const QByteArray ini = QFile::encodeName(systemScope(QStringLiteral("pylo.ini")));
        if (kind == QLatin1String("fifo"))
            QCOMPARE(::mkfifo(ini.constData(), 0600), 0);
        else
            QVERIFY(QFile::link(rootIni, systemScope(QStringLiteral("pylo.ini"))));
    }
    QByteArray output;
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(servicectl(testProgram("service_servicectl_testprogram"),
                        {QStringLiteral("-i"), rootProgram(QStringLiteral("ini")), localSystem},
                        &output),
             Exit::failed);
    QVERIFY(timer.elapsed() < 10000);
    QVERIFY2(output.contains("install failed") && output.contains(message), output.constData());
    QVERIFY(!QFile::exists(stateFile(registrationName)));
}

void TestServiceCtlAttacks::applyOverASystemIniThatIsNoFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("expected");
    QTest::newRow("FIFO") << "fifo" << Exit::done;
    QTest::newRow("link to root's file") << "link" << Exit::done;
    QTest::newRow("its folder a link") << "folder link" << Exit::failed;
}

// The same, put there while the service is installed, for -apply: the copy
// replaces what is in the ini's place without writing through it or waiting
// on it, and the start type comes from the caller's settings alone (root's
// file would make the start automatic).
void TestServiceCtlAttacks::applyOverASystemIniThatIsNoFile()
{
    QFETCH(QString, kind);
    QFETCH(int, expected);
    const QString testctl = testProgram("service_servicectl_testprogram");
    QCOMPARE(servicectl(testctl, {QStringLiteral("-i"), rootProgram(QStringLiteral("ini")), localSystem}), Exit::done);
    writeCallerFile(QStringLiteral("pylo_public.ini"), publicIni(8123, "[Daemon]\nDaemonStartType=Manual\n"));
    const QString rootIni = m_env->root() + QStringLiteral("/rootscope/pylo.ini");
    QVERIFY(QDir().mkpath(QFileInfo(rootIni).path()));
    const QByteArray rootText = "[Daemon]\nDaemonStartType=Auto\n";
    QVERIFY(writeFile(rootIni, rootText));
    const QString ini = systemScope(QStringLiteral("pylo.ini"));
    const QString scope = QFileInfo(ini).path();
    QVERIFY(QDir().mkpath(scope));
    QFile::remove(ini);
    if (kind == QLatin1String("folder link")) {
        QVERIFY(QDir(scope).removeRecursively());
        QVERIFY(QFile::link(QFileInfo(rootIni).path(), scope));
    } else if (kind == QLatin1String("fifo")) {
        QCOMPARE(::mkfifo(QFile::encodeName(ini).constData(), 0600), 0);
    } else {
        QVERIFY(QFile::link(rootIni, ini));
    }
    QByteArray output;
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(servicectl(testctl, {QStringLiteral("-apply"), m_env->publicDir()}, &output), expected);
    QVERIFY(timer.elapsed() < 10000);
    QCOMPARE(readFile(rootIni), rootText);
    QCOMPARE(servicectl(testctl, {serviceName, QStringLiteral("-qt")}), Exit::startManual);
    QCOMPARE(servicectl(testctl, {serviceName, QStringLiteral("-q")}), Exit::stateStopped);
    if (expected == Exit::done) {
        const QFileInfo copy(ini);
        QVERIFY(copy.isFile() && !copy.isSymLink());
    } else {
        QVERIFY2(output.contains("copy failed") && output.contains("Kestrum_DB_Server is not a folder"),
                 output.constData());
    }
}

QTEST_GUILESS_MAIN(TestServiceCtlAttacks)
#include "tst_servicectlattacks.moc"
