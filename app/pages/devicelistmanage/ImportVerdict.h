#pragma once

#include "app/pages/devicelistmanage/StoredNames.h"
#include "model/DataObj.h"

#include <QList>
#include <QSet>
#include <QString>

namespace _devicelistmanage {

// What an import did, in the administrator's terms: how many devices,
// groups and memberships were added, rewritten, already stored (storage
// leaves those as they are) or refused, with the reason of the first one
// refused. Built from the records written and their write codes, both in
// file order; the same in both modes, as both carry one code per record.
// Storage refuses a membership whose group or device it does not find with
// the code of any other failure; what storage held before the import, with
// the records the import wrote, tells which of the two names is missing.
class ImportVerdict
{
public:
    // `before`: the owner's names storage held before the import.
    ImportVerdict(const DataObjList &records, const QList<int> &codes, const StoredNames &before);

    // One line, e.g. "Added: 10 devices, 2 groups, 10 memberships."
    QString text() const;
    bool hasFailures() const { return m_firstFailure != 0; }

private:
    enum Outcome { Failed, Added, Updated, Existed, OutcomeCount };
    enum Kind { Devices, Groups, Memberships, KindCount };

    // Why storage refused the first record it refused, as the administrator reads it.
    QString firstReason() const;
    static QString reason(int code);
    // Why storage failed the membership: the names of its group and device
    // that neither storage held before nor a record of the import wrote or
    // found stored.
    QString missingNameOf(const pDataObj &membership) const;
    bool isGroupStored(const QString &name) const;
    bool isDeviceStored(const QString &address) const;

    // The kind counted for a dataObjKind; KindCount for one not counted.
    static Kind kindOf(int recordKind);
    static Outcome outcomeOf(int code);
    // "10 devices, 2 groups, 1 membership": the kinds with a count.
    QString countsOf(Outcome outcome) const;

    int m_counts[OutcomeCount][KindCount] = {};
    int m_firstFailure = 0;
    Kind m_firstFailureKind = Devices;
    pDataObj m_firstFailureRecord;
    // Group names and device addresses that the import wrote or found stored.
    QSet<QString> m_storedGroups;
    QSet<QString> m_storedDevices;
    StoredNames m_before;
};

}
