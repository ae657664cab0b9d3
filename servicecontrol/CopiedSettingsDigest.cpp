/*
 * Keeps the hex SHA-256 of the ini in a file beside it, named after it with ".copied". A later
 * check can then tell whether the ini has changed since that digest was stored. The ini as it is
 * now is hashed again and compared with the stored digest, and having no stored digest counts as
 * no change.
 */
#include "servicecontrol/CopiedSettingsDigest.h"

#include <QCryptographicHash>
#include <QFile>
#include <QSaveFile>

namespace {
// The ini's own limit in the copies.
constexpr qint64 kIniLimit = 1024 * 1024;
// A digest in hexadecimal, with a line end.
constexpr qint64 kRecordLimit = 128;
}

CopiedSettingsDigest::CopiedSettingsDigest(const QString &iniPath) : m_iniPath(iniPath) {}

QByteArray CopiedSettingsDigest::current() const
{
    QFile ini(m_iniPath);
    if (!ini.open(QIODevice::ReadOnly))
        return QByteArray();
    // At most kIniLimit + 1 bytes are hashed, so bytes beyond that do not change the digest.
    return QCryptographicHash::hash(ini.read(kIniLimit + 1), QCryptographicHash::Sha256).toHex();
}

bool CopiedSettingsDigest::record(const QByteArray &digest) const
{
    QSaveFile file(m_iniPath + QStringLiteral(".copied"));
    // Owner-only before anything is written into it.
    return file.open(QIODevice::WriteOnly)
           && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
           && file.write(digest + '\n') == digest.size() + 1 && file.commit();
}

QByteArray CopiedSettingsDigest::recorded() const
{
    QFile file(m_iniPath + QStringLiteral(".copied"));
    return file.open(QIODevice::ReadOnly) ? file.read(kRecordLimit).trimmed() : QByteArray();
}

bool CopiedSettingsDigest::changedSinceCopy() const
{
    const QByteArray copied = recorded();
    // An ini that cannot be read gives an empty current(), which differs from any recorded digest,
    // so it counts as changed.
    return !copied.isEmpty() && copied != current();
}
