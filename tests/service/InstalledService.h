#pragma once

#include "service/ServiceInstanceLock.h"
#include "servicecontrol/ServiceControlExitCode.h"
#include "storage/LocalStorage.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/HttpsTestClient.h"
#include "tests/support/TestCertificate.h"
#include "tests/support/ThrowAwayAccount.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QThread>

#include <csignal>
#include <functional>
#include <grp.h>
#include <sys/types.h>
#include <unistd.h>

// The real service program as pylo-servicectl installs and runs it for the
// controller: the plain back end in the state folder given, root running
// the service under the account PYLO_SERVICECTL_ACCOUNT names (a throw-away
// one of the test's), the public and system scopes those of the test's
// TempEnvironment. The public scope gets an ini that listens on a free
// loopback port, with the secrets the copies need, and a throw-away key
// pair, which the copies take into the system scope: a journey logs in over
// HTTPS, checking the service's certificate, while root works on it.
class InstalledService
{
public:
    // `servicectl`: the test build of pylo-servicectl (its back end taken
    // from the environment).
    InstalledService(const QString &servicectl, const QString &stateFolder,
                     const QString &publicDir)
        : m_servicectl(servicectl), m_stateFolder(stateFolder), m_publicDir(publicDir)
    {}
    ~InstalledService()
    {
        const pid_t instance = pid();
        if (instance > 0)
            ::kill(instance, SIGKILL);
    }
    InstalledService(const InstalledService &) = delete;
    InstalledService &operator=(const InstalledService &) = delete;

    static QString serviceName() { return QStringLiteral("Pylo Kestrum DB Service"); }
    static QString privatePassword() { return QStringLiteral("Aaaaaaaaaaaaaaaaaaaaaaa1"); }

    // Adds the listener, the start type and the secrets to the public ini
    // (made when missing; its other keys kept) and puts a key pair beside it.
    bool preparePublicScope()
    {
        m_port = ChildProcess::freePort();
        TestCertificate certificate;
        if (m_port == 0 || !QDir(m_publicDir).mkpath(QStringLiteral("ssl"))
            || !certificate.generate(m_publicDir + QStringLiteral("/ssl")))
            return false;
        QSettings ini(m_publicDir + QStringLiteral("/pylo_public.ini"), QSettings::IniFormat);
        ini.setValue(QStringLiteral("listener/host"), QStringLiteral("127.0.0.1"));
        ini.setValue(QStringLiteral("listener/port"), m_port);
        ini.setValue(QStringLiteral("Daemon/DaemonStartType"), QStringLiteral("Manual"));
        ini.setValue(QStringLiteral("System/PrivateUserPassword"), privatePassword());
        ini.setValue(QStringLiteral("System/DirectoryUserPassword"),
                     QStringLiteral("Bbbbbbbbbbbbbbbbbbbbbbb2"));
        ini.setValue(QStringLiteral("System/CredentialSalt"), QStringLiteral("abcdefghi"));
        ini.sync();
        return ini.status() == QSettings::NoError;
    }

    // The controller's start (-setup with `program`), then a start; true
    // once the private user's login works.
    bool installAndStart(const QString &program)
    {
        m_output.clear();
        return servicectl({QStringLiteral("-setup"), m_publicDir, program,
                           QStringLiteral("\\\\LocalSystem")},
                          &m_output)
                   == ServiceControlExitCode::done
               && start();
    }

    // A start of the installed service; true once the private user's login
    // works.
    bool start()
    {
        return servicectl({serviceName(), QStringLiteral("-s")}, &m_output)
                   == ServiceControlExitCode::done
               && waitForLogin();
    }

    // Exit code of the tool with `arguments`, -1 when it did not end; run
    // as `asUser` (that account alone) when given, else as root; `extra`
    // adds to its environment (PKEXEC_UID, as pkexec sets it).
    int servicectl(const QStringList &arguments, QByteArray *output = nullptr,
                   const ThrowAwayAccount *asUser = nullptr,
                   const QProcessEnvironment &extra = QProcessEnvironment()) const
    {
        QProcess process;
        startServicectl(process, arguments, asUser, extra);
        if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) {
            process.kill();
            process.waitForFinished();
            return -1;
        }
        if (output)
            output->append(process.readAllStandardOutput() + process.readAllStandardError());
        return process.exitCode();
    }

    // Starts the tool in `process` as servicectl() runs it, and returns.
    void startServicectl(QProcess &process, const QStringList &arguments,
                         const ThrowAwayAccount *asUser = nullptr,
                         const QProcessEnvironment &extra = QProcessEnvironment()) const
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PYLO_SERVICECTL_STATE"), m_stateFolder);
        environment.insert(extra);
        process.setProcessEnvironment(environment);
        if (asUser) {
            const uid_t uid = asUser->uid();
            const gid_t gid = asUser->gid();
            process.setChildProcessModifier([uid, gid] {
                if (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0
                    || ::setresuid(uid, uid, uid) != 0)
                    ::_exit(126);
            });
        } else if (m_starter) {
            process.setChildProcessModifier(m_starter);
        }
        process.start(m_servicectl, arguments);
    }

    // The HTTP status of the built-in private user's login (0 when no
    // answer came).
    long login() const { return privateLogin(privatePassword()).status; }

    // The built-in private user's login with `password`, on `port` (the
    // service's own unless given).
    HttpsTest::ClientReply privateLogin(const QString &password, quint16 port = 0) const
    {
        HttpsTest::ClientRequest request;
        request.method = "POST";
        request.target = "/Quenta/v1/DataStorage/Login";
        const QByteArray user =
            QByteArray(LocalStorage::kPrivateUserName) + ':' + password.toLatin1();
        request.headers = {"Authorization: Basic " + user.toBase64(),
                           "Content-Type: application/octet-stream"};
        request.body = "Empty";
        return HttpsTest::Client(caFile()).send(port == 0 ? m_port : port, request);
    }

    // The session token a login's reply gives (its extension1); empty when
    // it gives none.
    static QByteArray tokenOf(const HttpsTest::ClientReply &reply)
    {
        const QByteArray key = "extension1=\"";
        const qsizetype start = reply.body.indexOf(key);
        if (start < 0)
            return QByteArray();
        const qsizetype end = reply.body.indexOf('"', start + key.size());
        return end < 0 ? QByteArray()
                       : reply.body.mid(start + key.size(), end - start - key.size());
    }

    // The instance a start has published (it may not run the program yet),
    // 0 when none is.
    pid_t publishedPid() const
    {
        QFile file(m_stateFolder + QStringLiteral("/pylo-kestrum-db-service.running"));
        return file.open(QIODevice::ReadOnly) ? pid_t(file.readAll().split(' ').value(0).toInt()) : 0;
    }

    // The running instance, 0 when none runs.
    pid_t pid() const
    {
        return ServiceInstanceLock::holder(m_stateFolder
                                           + QStringLiteral("/pylo-kestrum-db-service.pid"));
    }

    quint16 port() const { return m_port; }
    QString caFile() const { return m_publicDir + QStringLiteral("/ssl/my.cert"); }
    // What the service writes (the back end appends its output here).
    QString logPath() const
    {
        return m_stateFolder + QStringLiteral("/pylo-kestrum-db-service.log");
    }
    // What the tool said in installAndStart.
    QByteArray output() const { return m_output; }

    // What root's runs of the tool from now on take on in their process
    // before the tool runs (only async-signal-safe calls): the starter's
    // place, which what they start may inherit; nothing when empty.
    void setStarter(const std::function<void()> &starter) { m_starter = starter; }

    // The service listens once its start has reported; its first login
    // may still find the listener coming up. True once a login works.
    bool waitForLogin() const
    {
        QDeadlineTimer deadline(30000);
        while (!deadline.hasExpired()) {
            if (login() == 200)
                return true;
            QThread::msleep(100);
        }
        return false;
    }

private:
    QString m_servicectl;
    QString m_stateFolder;
    std::function<void()> m_starter;
    QString m_publicDir;
    quint16 m_port = 0;
    QByteArray m_output;
};
