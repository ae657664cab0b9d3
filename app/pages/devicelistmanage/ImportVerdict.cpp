/*
 * Turns the records an import wrote and their write codes into one line of text. Each record's
 * kind and code are tallied into a grid of outcome by kind. Kinds that are not counted are
 * skipped. The first refused record is kept, together with the group names and device addresses
 * the import wrote or found. text() walks the outcomes in enum order and, for a membership refused
 * with a plain failure, checks both of its names against those sets and the StoredNames read
 * before, to name the one that is missing.
 */
#include "app/pages/devicelistmanage/ImportVerdict.h"

#include "model/DeviceData.h"
#include "model/GroupData.h"
#include "model/Ownership.h"
#include "model/StatusCodes.h"
#include "server/HelperEventCodes.h"
#include "server/StorageAccessEventHdlr.h"

#include <QStringList>

namespace _devicelistmanage {

namespace {
// dataObjKind's kinds of the records an import writes; users never reach
// the storage from a file.
constexpr int kGroupKind = 1;
constexpr int kDeviceKind = 2;
constexpr int kOwnershipKind = 3;

// Rows follow the Kind enum (devices, groups, memberships), singular first; kHeads follows the
// Outcome enum.
const char *const kNouns[][2] = {{"device", "devices"}, {"group", "groups"}, {"membership", "memberships"}};
const char *const kHeads[] = {"Failed", "Added", "Updated", "Already existed, left unchanged"};
}

ImportVerdict::ImportVerdict(const DataObjList &records, const QList<int> &codes,
                             const StoredNames &before)
    : m_before(before)
{
    // Records and codes are paired by index; whichever list is longer has its extra entries
    // ignored.
    for (qsizetype at = 0; at < codes.size() && at < records.size(); ++at) {
        const pDataObj &record = records.at(at);
        const Kind kind = kindOf(dataObjKind(record));
        // Users and other kinds are neither counted nor kept as failures.
        if (kind == KindCount)
            continue;
        const Outcome outcome = outcomeOf(codes.at(at));
        ++m_counts[outcome][kind];
        // A zero code means no failure has been kept yet, so only the first refusal is recorded;
        // hasFailures reads the same field.
        if (outcome == Failed && m_firstFailure == 0) {
            m_firstFailure = codes.at(at);
            m_firstFailureKind = kind;
            m_firstFailureRecord = record;
        }
        // Records that already existed count as stored too, since storage holds them either way.
        if (outcome != Failed && kind == Groups)
            m_storedGroups.insert(record->value(GroupData::e_group_name));
        if (outcome != Failed && kind == Devices)
            m_storedDevices.insert(record->value(DeviceData::e_ip));
    }
}

ImportVerdict::Kind ImportVerdict::kindOf(int recordKind)
{
    switch (recordKind) {
    case kDeviceKind:
        return Devices;
    case kGroupKind:
        return Groups;
    case kOwnershipKind:
        return Memberships;
    default:
        return KindCount;
    }
}

// A record that exists already is no failure to the administrator, though
// the written events count it as one.
ImportVerdict::Outcome ImportVerdict::outcomeOf(int code)
{
    // Exists is tested before the written-event mapping, which would otherwise make it a failure.
    if (code == StorageStatus::Exists)
        return Existed;
    switch (StorageAccessEventHdlr::writtenEventCode(DataSet::e_write, code)) {
    case HelperEventCode::Created:
        return Added;
    case HelperEventCode::Replaced:
        return Updated;
    default:
        return Failed;
    }
}

QString ImportVerdict::countsOf(Outcome outcome) const
{
    QStringList counts;
    for (int kind = 0; kind < KindCount; ++kind) {
        const int count = m_counts[outcome][kind];
        if (count > 0)
            counts.append(QStringLiteral("%1 %2").arg(count).arg(QLatin1String(kNouns[kind][count == 1 ? 0 : 1])));
    }
    return counts.join(QStringLiteral(", "));
}

QString ImportVerdict::text() const
{
    QStringList parts;
    for (int outcome = 0; outcome < OutcomeCount; ++outcome) {
        const QString counts = countsOf(Outcome(outcome));
        if (counts.isEmpty())
            continue;
        QString part = QLatin1String(kHeads[outcome]) + QStringLiteral(": ") + counts;
        // Only the Failed head gets a reason, and it is always the first refusal.
        if (outcome == Failed)
            part += QStringLiteral(" (first reason: %1)").arg(firstReason());
        parts.append(part);
    }
    // Also the result when the code list is empty.
    if (parts.isEmpty())
        return QStringLiteral("Nothing imported: the file holds no devices, groups or memberships.");
    // Failed comes first by enum order, e.g. "Failed: 1 membership (first reason: …). Added: 10
    // devices, 2 groups."
    return parts.join(QStringLiteral(". ")) + QLatin1Char('.');
}

QString ImportVerdict::firstReason() const
{
    // Storage finds a membership's group and device by their names when it
    // inserts it; one it does not find fails the insert.
    if (m_firstFailure == StorageStatus::Failed && m_firstFailureKind == Memberships)
        return missingNameOf(m_firstFailureRecord);
    return reason(m_firstFailure);
}

// Storage looks a membership's group and device up among the owner's
// records: one that was there before the import or that the import wrote
// was found, so the other is what storage missed.
QString ImportVerdict::missingNameOf(const pDataObj &membership) const
{
    const QString group = membership->value(Ownership::e_owner_tag);
    const QString device = membership->value(Ownership::e_member_tag);
    const bool groupStored = isGroupStored(group);
    const bool deviceStored = isDeviceStored(device);
    // Both names were present, so the missing name was not the cause, and the code's own reason is
    // given.
    if (groupStored && deviceStored)
        return reason(m_firstFailure);
    // Without the read of the owner's data only the import's records tell.
    if (!m_before.isKnown())
        return QStringLiteral("the group \"%1\" or the device \"%2\" was not found")
            .arg(group, device);
    // E.g. group "Lab" not stored but its device stored gives "the group "Lab" does not exist, add
    // it to the file".
    if (deviceStored)
        return QStringLiteral("the group \"%1\" does not exist, add it to the file").arg(group);
    if (groupStored)
        return QStringLiteral("the device \"%1\" does not exist, add it to the file").arg(device);
    return QStringLiteral(
               "neither the group \"%1\" nor the device \"%2\" exists, add both to the file")
        .arg(group, device);
}

bool ImportVerdict::isGroupStored(const QString &name) const
{
    // A name counts as stored when the import wrote it or when storage held it before.
    return m_storedGroups.contains(name) || m_before.hasGroup(name);
}

bool ImportVerdict::isDeviceStored(const QString &address) const
{
    return m_storedDevices.contains(address) || m_before.hasDevice(address);
}

QString ImportVerdict::reason(int code)
{
    switch (code) {
    case StorageStatus::LeftOutOfBatch:
        return QStringLiteral("left out after a record it belongs with failed");
    case StorageStatus::Conflict:
        return QStringLiteral("the data changed meanwhile, import again");
    case StorageStatus::Ambiguous:
        return QStringLiteral("the group or device it names does not exist");
    case StorageStatus::Forbidden:
        return QStringLiteral("no permission");
    case StorageStatus::NoStatus:
        return QStringLiteral("the DB Service did not answer");
    case StorageStatus::Unauthorized:
    case StorageStatus::NoSessionUser:
        return QStringLiteral("the login was refused");
    case StorageStatus::NotFound:
        return QStringLiteral("not found");
    case StorageStatus::TooLarge:
        return QStringLiteral("too large for the DB Service");
    case StorageStatus::Busy:
        return QStringLiteral("the system is busy");
    default:
        break;
    }
    // Any code not listed, including plain failures, falls back to this text.
    return QStringLiteral("the database refused it");
}

}
