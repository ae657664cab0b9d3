/*
 * Hands a list's records to take() grouped by kind: the kinds in the order they first occur, each
 * kind's records in list order.
 */
#include "model/DataObjSink.h"

#include <QList>

void DataObjSink::takeAll(const DataObjList &records)
{
    // The first pass collects the distinct kinds and the second scans the whole list once per
    // kind. For example, kinds 2,1,2,3 give [2,1,3], so records 1 and 3 are taken first, then 2,
    // then 4.
    QList<int> kinds;
    for (const pDataObj &record : records) {
        const int kind = dataObjKind(record);
        if (!kinds.contains(kind))
            kinds.append(kind);
    }
    for (int kind : std::as_const(kinds)) {
        for (const pDataObj &record : records) {
            if (dataObjKind(record) == kind)
                take(record);
        }
    }
}
