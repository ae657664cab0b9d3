#pragma once

#include "tests/support/TempEnvironment.h"
#include "tests/support/ThrowAwayAccount.h"

#include <QByteArray>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <grp.h>
#include <memory>
#include <sys/types.h>
#include <unistd.h>

inline const QString serviceName = QStringLiteral("Pylo Kestrum DB Service");
inline const QString localSystem = QStringLiteral("\\\\LocalSystem");
inline const QString realServicectl = QStringLiteral(PYLO_SERVICECTL_PROGRAM);

// In a new process, before anything else: that account alone, for good.
inline bool becomeUser(uid_t uid, gid_t gid)
{
    return ::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0
           && ::setresuid(uid, uid, uid) == 0;
}

// pylo-servicectl run as root the way pkexec runs it: a clean environment
// (but for the test's system root) and PKEXEC_UID naming a throw-away
// account whose public folder the copies read. Every row is an attempt of
// that account to make root read, write or run what it could not itself.
// The copies run the real program; install and start run the test build
// with the machine's back end replaced by the plain one in a temporary
// folder, in its strict mode (what the real program takes). What the
// attacks' test programs share: each derives its test class from it.
class ServiceCtlAttacksFixture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

protected:
    int servicectl(const QString &program, const QStringList &arguments,
                   QByteArray *output = nullptr, const QString &account = QString(),
                   const ThrowAwayAccount *asUser = nullptr);
    int copy(const QString &option, QByteArray *output = nullptr);
    QString callerPath(const QString &relative) const;
    void giveToCaller(const QString &path);
    void writeCallerFile(const QString &relative, const QByteArray &content);
    QString systemScope(const QString &name) const;
    QString stateFile(const QString &name) const { return m_stateFolder + QLatin1Char('/') + name; }
    pid_t servicePid() const;

    // While root copies, the caller swaps the file it copies back and forth
    // with a link to a file of root's, or a FIFO: root may only ever copy the
    // caller's own file, never read through the link, never write through it,
    // never hang on the FIFO. A row's columns, which addSwapColumns() adds:
    // option, source, target and fifo.
    static void addSwapColumns();
    void copiesWhileTheSourceIsSwapped();

    std::unique_ptr<ThrowAwayAccount> m_caller;
    std::unique_ptr<ThrowAwayAccount> m_service;
    std::unique_ptr<QTemporaryDir> m_programRoot;
    std::unique_ptr<TempEnvironment> m_env;
    QString m_stateFolder;
    // Variables of whoever elevates, as pkexec would leave or set them.
    QProcessEnvironment m_callerEnvironment;
    // The rest of its process state, set up in the tool's process.
    std::function<void()> m_starter;
};
