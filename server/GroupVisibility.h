#pragma once

#include "model/DataFilter.h"
#include "model/DataObj.h"
#include "model/DataSetItem.h"

#include <QSet>
#include <QString>

class UserData;

// What a reader may see of the shared groups. A reader whose data-access
// policy is "Pub" (an empty policy reads as "Pub") does not see the groups
// whose DNs its group-visibility setting names, nor the ownerships that tie
// anything to such a group, nor the devices placed in such groups only. Any
// other reader sees everything. A filter of the reader's own can only narrow
// this view: whatever it selects passes through visibleRecords as well.
class GroupVisibility
{
public:
    // Hides nothing.
    GroupVisibility() = default;

    static GroupVisibility ofReader(const UserData &reader);

    bool hidesAny() const { return !m_hiddenDNs.isEmpty(); }

    // The storage read filter that leaves the hidden groups out; the empty
    // filter when nothing is hidden.
    DataFilter readFilter() const;

    // The groups, devices and ownerships of `records` the reader may see.
    // `known` holds further records of the same data that tell the names of
    // the groups and where devices are placed (records themselves count).
    DataObjList visibleRecords(const DataObjList &records, const DataObjList &known = {}) const;
    // The same for changes: a change is dropped when its record is hidden.
    DataSetItemList visibleChanges(const DataSetItemList &changes, const DataObjList &known) const;

private:
    class Judge;

    QSet<QString> m_hiddenDNs;
};
