#include "service/ServiceAccount.h"

#include "service/SystemTool.h"

#include <pwd.h>

bool ServiceAccount::find(const QString &name, uid_t &uid, gid_t &gid, QString &error)
{
    const QByteArray encoded = name.toLocal8Bit();
    const passwd *entry = ::getpwnam(encoded.constData());
    if (!entry) {
        error = QStringLiteral("The service's account %1 does not exist").arg(name);
        return false;
    }
    uid = entry->pw_uid;
    gid = entry->pw_gid;
    return true;
}

bool ServiceAccount::ensure(const ServiceDefinition &definition, const QString &useradd, QString &error)
{
    if (::getpwnam(definition.account.toLocal8Bit().constData()))
        return true;
    const QStringList arguments{QStringLiteral("--system"), QStringLiteral("--no-create-home"),
                                QStringLiteral("--home-dir"), definition.workingDirectory,
                                QStringLiteral("--shell"), QStringLiteral("/usr/sbin/nologin"),
                                definition.account};
    return SystemTool::run(useradd, arguments, nullptr, error);
}
