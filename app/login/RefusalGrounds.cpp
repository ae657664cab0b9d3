/*
 * Snapshots the local facts that decide a refusal of the private user, and compares two snapshots
 * field by field so the status page can tell whether any of them changed.
 */
#include "app/login/RefusalGrounds.h"

#include "common/ConfigHandler.h"
#include "servicecontrol/CopiedSettingsDigest.h"
#include "servicecontrol/SettingsOwnerNotice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {
// The owner record names one account: a few bytes.
constexpr qint64 kRecordLimit = 64;
}

RefusalGrounds RefusalGrounds::now()
{
    RefusalGrounds grounds;
    const CopiedSettingsDigest digest(ConfigHandler::path(false));
    grounds.m_iniDigest = digest.current();
    grounds.m_copied = digest.recorded();
    QFile record(QDir(ConfigHandler::systemRootPath()).filePath(SettingsOwnerNotice::recordName()));
    // A missing or unreadable record leaves m_owner empty; at most 64 bytes are read.
    if (record.open(QIODevice::ReadOnly))
        grounds.m_owner = record.read(kRecordLimit);
    // A missing system ini gives an invalid time, and two invalid times compare equal.
    grounds.m_systemIni = QFileInfo(ConfigHandler::systemScopeIniPath()).lastModified();
    return grounds;
}

bool RefusalGrounds::operator==(const RefusalGrounds &other) const
{
    return m_iniDigest == other.m_iniDigest && m_copied == other.m_copied && m_owner == other.m_owner
           && m_systemIni == other.m_systemIni;
}
