#pragma once

#include "model/DataObj.h"

#include <QSet>
#include <QString>

namespace _devicelistmanage {

// The group names and device addresses of the import's owner that storage
// held before the import wrote anything: with the records the import wrote,
// they tell which name of a refused membership storage did not find.
// Unknown until the owner's data has been read.
class StoredNames
{
public:
    // Takes the groups and devices among the records read.
    void load(const DataObjList &records);
    bool isKnown() const { return m_known; }
    bool hasGroup(const QString &name) const { return m_groups.contains(name); }
    bool hasDevice(const QString &address) const { return m_devices.contains(address); }

private:
    bool m_known = false;
    QSet<QString> m_groups;
    QSet<QString> m_devices;
};

}
