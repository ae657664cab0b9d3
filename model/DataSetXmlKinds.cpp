/*
 * Describes each data-set kind: its names, the keys read and written, and a factory for an empty
 * record. Other code indexes kinds by their position in the table, and looks kinds up by type or
 * container name.
 */
#include "model/DataSetXmlKinds.h"

#include "model/BatchDescriptorData.h"
#include "model/DeviceData.h"
#include "model/GroupData.h"
#include "model/Ownership.h"
#include "model/UserData.h"

namespace {
template <typename Kind>
pDataObj createRecord()
{
    return pDataObj(new Kind);
}
}

bool DataSetXmlKind::isOwnership() const
{
    // A kind is the ownership kind when its factory is the Ownership one, so no name comparison is
    // needed.
    return create == &createRecord<Ownership>;
}

const QList<DataSetXmlKind> &dataSetXmlKinds()
{
    // Built once on first use. A kind's position in this list is the index that
    // dataSetXmlKindOfType, dataSetXmlKindOfContainer and dataSetXmlKinds().at() share.
    static const QList<DataSetXmlKind> kinds = {
        {"User", "User", "User", {0, 1, 2, 3, 4, 5, 6}, &createRecord<UserData>},
        {"Group", "Groups", "Group", {0, 1, 2, 3, 4, 5}, &createRecord<GroupData>},
        {"Device", "Devices", "Device", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, &createRecord<DeviceData>},
        {"Ownership", "Ownerships", "Ownership",
         {Ownership::e_owner_DN, Ownership::e_member_DN, Ownership::e_owner_tag, Ownership::e_member_tag,
          Ownership::e_mapping_type, Ownership::e_owner, Ownership::e_extension1},
         &createRecord<Ownership>},
        {"BatchDesc", "BatchDesc", "BatchDesc", {0, 1, 2}, &createRecord<BatchDescriptorData>},
    };
    return kinds;
}

const QList<int> &dataSetXmlSwapKeys()
{
    // Ownership keys read only when an item has a swp_owner_tag; they are kept out of the kind's
    // own key list.
    static const QList<int> keys = {Ownership::e_swp_owner_DN,      Ownership::e_swp_member_DN,
                                    Ownership::e_swp_owner_tag,     Ownership::e_swp_member_tag,
                                    Ownership::e_swp_mapping_type, Ownership::e_swp_owner};
    return keys;
}

namespace {
// The index of the first kind whose `field` is `name`; -1 when none.
int kindWhere(const char *DataSetXmlKind::*field, const QString &name)
{
    const QList<DataSetXmlKind> &kinds = dataSetXmlKinds();
    for (int i = 0; i < kinds.size(); ++i) {
        // The comparison is exact and case-sensitive, so "groups" finds no container.
        if (name == QLatin1String(kinds.at(i).*field))
            return i;
    }
    return -1;
}
}

int dataSetXmlKindOfType(const QString &typeName)
{
    return kindWhere(&DataSetXmlKind::typeName, typeName);
}

int dataSetXmlKindOfContainer(const QString &container)
{
    return kindWhere(&DataSetXmlKind::container, container);
}
