/*
 * Defines the Ownership record's fifteen keys, including swp_-prefixed counterparts, and a
 * selector over a record list. select considers only Ownership items of one mapping type whose
 * chosen key equals a given value. Depending on selector.action it then returns the first match's
 * position, counts the matches, removes them, or reads another key from the first match.
 */
#include "model/Ownership.h"

namespace {
const DataKeyDef kOwnershipKeys[] = {
    {"owner_DN", ""},       {"member_DN", ""},       {"owner_tag", ""},
    {"member_tag", ""},     {"mapping_type", ""},    {"owner", ""},
    {"DN", "NULL"},         {"extension1", ""},      {"swp_owner_DN", ""},
    {"swp_member_DN", ""},  {"swp_owner_tag", ""},   {"swp_member_tag", ""},
    {"swp_mapping_type", ""}, {"swp_owner", ""},     {"swp_DN", "NULL"},
};
// Fifteen keys, so valid key indexes run from 0 to 14.
constexpr int kKeyCount = int(sizeof(kOwnershipKeys) / sizeof(kOwnershipKeys[0]));

bool isKeyIndex(int index) { return index >= 0 && index < kKeyCount; }
}

Ownership::Ownership() : DataObjVal(kTypeName, kOwnershipKeys) {}

Ownership *Ownership::castDataObj(const pDataObj &obj) { return castDataObjAs<Ownership>(obj); }

OwnershipSelectResult Ownership::select(DataObjList &list, int mappingType,
                                        const OwnershipSelector &selector)
{
    const int action = selector.action;
    const bool counting = action == e_selectCount || action == e_selectRemove;
    OwnershipSelectResult result;
    // Counting and removing start at 0. Finding and reading start at -1, which stays the answer
    // when nothing matches or the selector is rejected.
    result.number = counting ? 0 : -1;
    // Any action other than count, remove and first must itself be a key index: the key whose
    // value the first match returns.
    if (!counting && action != e_selectFirst && !isKeyIndex(action))
        return result;
    if (!isKeyIndex(selector.keyIndex))
        return result;

    // Iterating a copy lets removeAt shrink `list` mid-loop. `position` indexes `list`, so it does
    // not advance after a removal. E.g. for [a, b, c] with b and c matching: b is removed at 1,
    // then c sits at 1 and is removed there too.
    const DataObjList snapshot = list;
    int position = 0;
    for (const pDataObj &item : snapshot) {
        const Ownership *tie = castDataObj(item);
        // mapping_type is compared as an integer, so a value that does not convert reads as 0 and
        // matches mappingType 0.
        const bool matches = tie && tie->value(e_mapping_type).toInt() == mappingType
                             && tie->value(selector.keyIndex) == selector.value;
        if (!matches) {
            ++position;
            continue;
        }
        if (action == e_selectFirst) {
            result.number = position;
            return result;
        }
        if (action == e_selectCount) {
            ++result.number;
            ++position;
        } else if (action == e_selectRemove) {
            ++result.number;
            list.removeAt(position);
        } else {
            result.number = position;
            // Reads the key named by the action from the first match, returning its position with
            // it.
            result.value = tie->value(action);
            return result;
        }
    }
    return result;
}
