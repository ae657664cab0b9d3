#include "service/ServiceAccount.h"

#include <QProcess>

#include <pwd.h>

namespace {
constexpr int kToolTimeoutMs = 60000;
}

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
    QProcess process;
    process.start(useradd, arguments);
    if (!process.waitForStarted(kToolTimeoutMs)) {
        error = QStringLiteral("Cannot run %1").arg(useradd);
        return false;
    }
    if (!process.waitForFinished(kToolTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        error = QStringLiteral("%1 did not finish").arg(useradd);
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        error = QStringLiteral("%1 %2 failed: %3")
                    .arg(useradd, arguments.join(QLatin1Char(' ')),
                         QString::fromLocal8Bit(process.readAllStandardError()).trimmed());
        return false;
    }
    return true;
}
