/*
 * Looks accounts up in the passwd database, and makes the service's system account with the given
 * useradd program when getpwnam finds none. One nonexistent home is shared: ensure gives it to
 * useradd, and loginVariables hands it out for a uid the database lacks.
 */
#include "service/ServiceAccount.h"

#include "service/SystemTool.h"

#include <QFile>

#include <pwd.h>

namespace {
const QString noHome = QStringLiteral("/nonexistent");
}

bool ServiceAccount::find(const QString &name, uid_t &uid, gid_t &gid, QString &error)
{
    // The name is encoded in the local 8-bit encoding, which getpwnam's C string expects.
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
    // An existing account is taken as it is, whatever its shell or home; only a missing one is
    // made.
    if (::getpwnam(definition.account.toLocal8Bit().constData()))
        return true;
    const QStringList arguments{QStringLiteral("--system"), QStringLiteral("--no-create-home"),
                                QStringLiteral("--home-dir"), noHome,
                                QStringLiteral("--shell"), QStringLiteral("/usr/sbin/nologin"),
                                definition.account};
    return SystemTool::run(useradd, arguments, nullptr, error);
}

QString ServiceAccount::nameOf(uid_t uid)
{
    const passwd *entry = ::getpwuid(uid);
    // An unknown uid gives its number, e.g. 1234 gives "1234", so USER and LOGNAME never come out
    // empty.
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString::number(uid);
}

QStringList ServiceAccount::loginVariables(uid_t uid)
{
    const passwd *entry = ::getpwuid(uid);
    const QString home = entry ? QFile::decodeName(entry->pw_dir) : noHome;
    const QString name = nameOf(uid);
    return {QStringLiteral("HOME=") + home, QStringLiteral("USER=") + name,
            QStringLiteral("LOGNAME=") + name};
}
