#pragma once

#include "model/DataObjVal.h"

// Argument of Ownership::select: match on value `value` at key index
// `keyIndex`, then do `action` (512 first index, 513 count, 514 remove, or a
// key index whose value to return).
struct OwnershipSelector
{
    int keyIndex = 0;
    QString value;
    int action = 512;
};

struct OwnershipSelectResult
{
    int number = -1;
    QString value;
};

class OwnershipKey
{
public:
    enum Key {
        e_owner_DN,
        e_member_DN,
        e_owner_tag,
        e_member_tag,
        e_mapping_type,
        e_owner,
        e_DN,
        e_extension1,
        e_swp_owner_DN,
        e_swp_member_DN,
        e_swp_owner_tag,
        e_swp_member_tag,
        e_swp_mapping_type,
        e_swp_owner,
        e_swp_DN,
    };
    enum SelectAction {
        e_selectFirst = 512,
        e_selectCount = 513,
        e_selectRemove = 514,
    };
};

class Ownership : public DataObjVal<OwnershipKey::Key>, public OwnershipKey
{
public:
    static constexpr const char *kTypeName = "Ownership";
    // Mapping type of a tie whose owner is a group and whose member is a device.
    static constexpr int kGroupDeviceMapping = 2;

    Ownership();

    static Ownership *castDataObj(const pDataObj &obj);
    // Walks the ownerships of `list` with the given mapping type that match
    // the selector; may remove items from `list` (action 514).
    static OwnershipSelectResult select(DataObjList &list, int mappingType,
                                        const OwnershipSelector &selector);
};
