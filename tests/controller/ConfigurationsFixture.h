#pragma once

#include "tests/support/ScriptedDialogs.h"
#include "tests/support/ScriptedHttpsServer.h"
#include "tests/support/TempEnvironment.h"
#include "tests/support/ThrowAwayAccount.h"

#include "PyloVersion.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <sys/types.h>

class Configurations;
class QLabel;
class QProcess;
class QWidget;

inline const QString servicectl = QStringLiteral(PYLO_SERVICECTL_TEST);

// What the update server is asked for: the installed service's version
// (from the version file beside it) in the upgrade client's form.
inline const QByteArray versionQuery = QStringLiteral("/api/application/update/16/v%1.%2.%3?param=LINUX")
                                           .arg(PyloVersion::kMajor)
                                           .arg(PyloVersion::kMinor)
                                           .arg(PyloVersion::kPatch)
                                           .toLatin1();
inline const QByteArray serverDeclines = "{ \"Info_id\" : 0 }";

QString publicIni(const TempEnvironment &env);

// Why another service program (the real one, the start probe) cannot be
// mounted over the idle stand-in beside the test and run; empty when it can.
QString mountedServiceMissing();

// The panel on the test build of pylo-servicectl with the plain back end in
// a temporary folder; the service program is the idle test program. What
// the panel's test programs share: each derives its test class from it.
class ConfigurationsFixture : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

protected:
    QLabel *_status(QWidget &panel) const;
    bool _startedUp(Configurations &panel) const;
    QString _beginLongStart(QProcess &terminal);
    void _elevateThroughStandIn(bool refuse = false,
                                const QByteArray &refusedOption = QByteArray(),
                                bool paused = true);
    void _elevateThroughGate(const QString &gate, bool refuse);
    QStringList _elevatedOptions(int from) const;
    bool _isSettled(QWidget &panel, const QString &state) const;
    bool _showsStartUnderWay(QWidget &panel, qint64 seconds = -1) const;
    void _controlThroughStartUnderWayStandIn();
    int _query(int code) const;
    QStringList _applyCountingElevations(QWidget &panel) const;
    void _applyOnce(QWidget &panel) const;
    pid_t _servicePid() const;
    int _execBounded();

    // pylo-servicectl for the panel, in a folder only root can change (as
    // root); the test build itself otherwise.
    std::unique_ptr<QTemporaryDir> m_programRoot;
    QString m_controlProgram;
    QTemporaryDir m_certificateDir;
    ScriptedHttpsServer m_updateServer;
    QByteArray m_serverAnswer;
    ScriptedHttpsServer::Behaviour m_serverBehaviour = ScriptedHttpsServer::Behaviour::Reply;
    // Root runs the service under an account of its own: a throw-away one.
    std::unique_ptr<ThrowAwayAccount> m_account;
    std::unique_ptr<TempEnvironment> m_runEnvironment;
    std::unique_ptr<TempEnvironment> m_env;
    std::unique_ptr<ScriptedDialogs> m_dialogs;
    QString m_stateFolder;
    QString m_elevationLog;
    // Where the pkexec stand-in waits for the panel's polls.
    QString m_pollGate;
    // The files that make the stand-in for a start under way say there is
    // one (StartUnderWayStandIn).
    QString m_underWay;
    QString m_refused;
};
