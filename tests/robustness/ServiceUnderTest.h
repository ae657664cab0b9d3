#pragma once

#include "common/ConfigHandler.h"
#include "common/SystemSettings.h"
#include "model/UserData.h"
#include "storage/LocalStorage.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempEnvironment.h"

#include <QFileInfo>
#include <QProcessEnvironment>
#include <QSettings>
#include <QSharedPointer>

#include <memory>

// The real PyloDBService in its foreground run on a throw-away public scope
// made as its first run makes it (template ini, generated key pair), the
// listener moved to a free loopback port. Users are stored before the
// service starts; without users the test program leaves the database and
// the secrets to the service. Every start costs the program's two-second
// pause.
class ServiceUnderTest
{
public:
    struct User
    {
        QString name;
        QString password;
        int userClass;
    };

    bool prepare(const QList<User> &users)
    {
        if (!m_env.isValid())
            return false;
        ConfigHandler::setProgramFolder(QFileInfo(programPath()).absolutePath());
        ConfigHandler::setLocalScope(false);
        const std::unique_ptr<QSettings> ini = ConfigHandler::openIni(ConfigHandler::path(false));
        m_port = ChildProcess::freePort();
        ini->setValue(QStringLiteral("listener/host"), QStringLiteral("127.0.0.1"));
        ini->setValue(QStringLiteral("listener/port"), QString::number(m_port));
        if (!ConfigHandler::syncSettings(*ini))
            return false;
        return storeUsers(users);
    }

    bool start()
    {
        m_process = std::make_unique<ChildProcess>();
        // The service's debug lines fill a pipe nobody reads while the test
        // waits on its clients; warnings stay.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("*.debug=false"));
        m_process->setEnvironment(env);
        return m_process->start(programPath(), {QStringLiteral("enable_debug")})
               && m_process->waitForPort(m_port, 30000);
    }

    // SIGKILL: no clean-up of any kind in the service.
    void killHard() { m_process->kill(); }
    int stop() { return m_process->stop(); }
    bool isRunning() const { return m_process && m_process->isRunning(); }
    QByteArray output() { return m_process ? m_process->output() : QByteArray(); }

    quint16 port() const { return m_port; }
    QByteArray caFile() const { return (m_env.publicDir() + QStringLiteral("/ssl/my.cert")).toLocal8Bit(); }
    QString databaseFile() const { return m_env.publicDir() + QStringLiteral("/data.db"); }
    QString iniFile() const { return m_env.publicDir() + QStringLiteral("/pylo_public.ini"); }
    QString publicDir() const { return m_env.publicDir(); }

    static QByteArray privateLogin()
    {
        return QByteArray(LocalStorage::kPrivateUserName) + ':'
               + SystemSettings::privateUserPassword().toUtf8();
    }

private:
    static QString programPath() { return QStringLiteral(PYLO_SERVICE_PROGRAM); }

    bool storeUsers(const QList<User> &users) const
    {
        if (users.isEmpty())
            return true;
        if (!LocalStorage::setDatabasePath(databaseFile()))
            return false;
        bool stored = LocalStorage::instance()->isReady();
        for (const User &each : users) {
            auto user = QSharedPointer<UserData>::create();
            user->setValue(UserData::e_user_name, each.name);
            user->setValue(UserData::e_credential, each.password);
            user->setValue(UserData::e_user_class, QString::number(each.userClass));
            user->setValue(UserData::e_login_info, QStringLiteral("Local User"));
            stored = stored && LocalStorage::instance()->privateAction({DataSet::e_write, user}) >= 0;
        }
        LocalStorage::release();
        return stored;
    }

    TempEnvironment m_env;
    quint16 m_port = 0;
    std::unique_ptr<ChildProcess> m_process;
};
