#include "servicecontrol/SettingsOwnerNotice.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <limits>

#include <pwd.h>
#include <unistd.h>

namespace {
const QString kRunsWith = QStringLiteral("The service runs with the settings of ");
// A user id in decimal, with a line end.
constexpr qint64 kRecordLimit = 32;

// The account's name, or its user id when it has none.
QString accountName(uid_t uid)
{
    struct passwd entry;
    struct passwd *found = nullptr;
    char buffer[4096];
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}
}

QString SettingsOwnerNotice::text(const QString &owner)
{
    return kRunsWith
           + QStringLiteral("%1; this account's settings were not copied. Apply replaces them "
                            "with this account's.")
                 .arg(owner);
}

QString SettingsOwnerNotice::find(const QString &output)
{
    const QStringList lines = output.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.startsWith(kRunsWith))
            return line.trimmed();
    }
    return QString();
}

QString SettingsOwnerNotice::takenOverText(const QString &owner)
{
    QString text = runsWithText(owner);
    text[0] = text.at(0).toUpper();
    return text
           + QStringLiteral(", whose Apply replaced this account's: this account's passwords and "
                            "certificate no longer work with it. Apply takes them back.");
}

QString SettingsOwnerNotice::runsWithText(const QString &owner)
{
    return QStringLiteral("the service now runs with the settings of %1").arg(owner);
}

QString SettingsOwnerNotice::recordName()
{
    return QStringLiteral("pylo-kestrum-db-service.settings-owner");
}

// Only root writes the record, in root's folder; it is read here only to
// tell the account, never to decide anything for it.
std::optional<uid_t> SettingsOwnerNotice::_recordedOwner(const QString &systemRoot)
{
    QFile record(QDir(systemRoot).filePath(recordName()));
    if (!record.open(QIODevice::ReadOnly))
        return std::nullopt;
    bool ok = false;
    const qulonglong id = record.read(kRecordLimit).trimmed().toULongLong(&ok, 10);
    if (!ok || id >= std::numeric_limits<uid_t>::max())
        return std::nullopt;
    return uid_t(id);
}

QString SettingsOwnerNotice::otherOwner(const QString &systemRoot)
{
    const std::optional<uid_t> owner = _recordedOwner(systemRoot);
    if (!owner || *owner == ::getuid())
        return QString();
    return accountName(*owner);
}

bool SettingsOwnerNotice::namesThisAccount(const QString &systemRoot)
{
    const std::optional<uid_t> owner = _recordedOwner(systemRoot);
    return owner && *owner == ::getuid();
}
