#pragma once

#include <QList>
#include <QString>

namespace _devicelistmanage {

// What an import did, in the administrator's terms: how many devices,
// groups and memberships were added, rewritten, already stored (storage
// leaves those as they are) or refused, with the reason of the first one
// refused. Built from the records' kinds (dataObjKind) and their write
// codes, both in file order; the same in both modes, as both carry one
// code per record.
class ImportVerdict
{
public:
    ImportVerdict(const QList<int> &kinds, const QList<int> &codes);

    // One line, e.g. "Added: 10 devices, 2 groups, 10 memberships."
    QString text() const;
    bool hasFailures() const { return m_firstFailure != 0; }

private:
    enum Outcome { Failed, Added, Updated, Existed, OutcomeCount };
    enum Kind { Devices, Groups, Memberships, KindCount };

    // Why storage refused a record of that kind, as the administrator reads it.
    static QString reason(int code, Kind kind);

    // The kind counted for a dataObjKind; KindCount for one not counted.
    static Kind kindOf(int recordKind);
    static Outcome outcomeOf(int code);
    // "10 devices, 2 groups, 1 membership": the kinds with a count.
    QString countsOf(Outcome outcome) const;

    int m_counts[OutcomeCount][KindCount] = {};
    int m_firstFailure = 0;
    Kind m_firstFailureKind = Devices;
};

}
