/*
 * Produces the settings-owner messages and reads and writes root's owner record. find() picks the
 * notice out of a run's output by the same prefix text() writes. The record is a user id line,
 * optionally followed by a port line; recordText writes it, parseRecord reads it, and
 * recordedPort, otherOwner and namesThisAccount each read the file anew through _readRecord and
 * compare its owner with this process's real user id.
 */
#include "servicecontrol/SettingsOwnerNotice.h"

#include <QDir>
#include <QFile>
#include <QList>
#include <QStringList>

#include <limits>

#include <pwd.h>
#include <unistd.h>

namespace {
// Of the installed service, whatever its state: the settings it starts with.
const QString kHasSettings = QStringLiteral("The service has the settings of ");
// A user id and a port in decimal, each with a line end.
constexpr qint64 kRecordLimit = 32;
// Upper bound of a port parseRecord accepts; anything above leaves the port unknown.
constexpr int kLargestPort = 65535;

// The account's name, or its user id when it has none.
QString accountName(uid_t uid)
{
    // getpwuid_r with a fixed buffer; when the lookup fails or finds no entry the decimal id is
    // shown instead, e.g. "1001".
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
    return kHasSettings
           + QStringLiteral("%1; this account's settings were not copied. Apply replaces them "
                            "with this account's.")
                 .arg(owner);
}

QString SettingsOwnerNotice::find(const QString &output)
{
    // The first line starting with the prefix wins; trimming drops a trailing "\r" or spaces from
    // the returned line.
    const QStringList lines = output.split(QLatin1Char('\n'));
    for (const QString &line : lines) {
        if (line.startsWith(kHasSettings))
            return line.trimmed();
    }
    return QString();
}

QString SettingsOwnerNotice::takenOverText(const QString &owner)
{
    return QStringLiteral("The service now has the settings of %1").arg(owner)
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

QByteArray SettingsOwnerNotice::recordText(const Record &record)
{
    // Owner 1000 with port 8443 gives "1000\n8443\n"; port 0 gives "1000\n" alone, which
    // parseRecord reads back as no known port.
    QByteArray text = QByteArray::number(record.owner) + '\n';
    if (record.port > 0)
        text += QByteArray::number(record.port) + '\n';
    return text;
}

std::optional<SettingsOwnerNotice::Record> SettingsOwnerNotice::parseRecord(const QByteArray &content)
{
    const QList<QByteArray> lines = content.trimmed().split('\n');
    bool ok = false;
    // The first line must be a decimal number below the largest uid_t value; anything else gives
    // no record.
    const qulonglong id = lines.first().trimmed().toULongLong(&ok, 10);
    if (!ok || id >= std::numeric_limits<uid_t>::max())
        return std::nullopt;
    Record record;
    record.owner = uid_t(id);
    // A missing, non-numeric or out-of-range second line leaves the port 0 instead of failing the
    // whole record.
    const int port = lines.value(1).trimmed().toInt(&ok, 10);
    if (ok && port > 0 && port <= kLargestPort)
        record.port = port;
    return record;
}

// Only root writes the record, in root's folder; it is read here only to
// tell the account and to find the installed service, never to decide
// anything for the account.
std::optional<SettingsOwnerNotice::Record> SettingsOwnerNotice::_readRecord(const QString &systemRoot)
{
    QFile record(QDir(systemRoot).filePath(recordName()));
    if (!record.open(QIODevice::ReadOnly))
        return std::nullopt;
    // At most kRecordLimit bytes are read, enough for both lines; a file that cannot be opened
    // gives no record.
    return parseRecord(record.read(kRecordLimit));
}

int SettingsOwnerNotice::recordedPort(const QString &systemRoot)
{
    const std::optional<Record> record = _readRecord(systemRoot);
    // No record, or a record without a port, both give 0.
    return record ? record->port : 0;
}

QString SettingsOwnerNotice::otherOwner(const QString &systemRoot)
{
    const std::optional<Record> record = _readRecord(systemRoot);
    // Compared with the real user id; a record naming this account gives empty, as does a missing
    // one.
    if (!record || record->owner == ::getuid())
        return QString();
    return accountName(record->owner);
}

bool SettingsOwnerNotice::namesThisAccount(const QString &systemRoot)
{
    const std::optional<Record> record = _readRecord(systemRoot);
    return record && record->owner == ::getuid();
}
