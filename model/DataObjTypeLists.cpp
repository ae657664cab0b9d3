/*
 * Splits a record list into per-kind lists, using dataObjKind as an index into a table of the four
 * lists; a negative kind is skipped.
 */
#include "model/DataObjTypeLists.h"

DataObjTypeLists::DataObjTypeLists(const DataObjList &list)
{
    DataObjList *byKind[] = {&users, &groups, &devices, &ownerships};
    for (const pDataObj &obj : list) {
        const int kind = dataObjKind(obj);
        if (kind >= 0)
            byKind[kind]->append(obj);
    }
}
