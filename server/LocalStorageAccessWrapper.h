#pragma once

#include "storage/LocalStorageAccess.h"

namespace __LocalStorageAccessHelper {

// The local storage access of one helper. It collects, in execution order,
// one result code per authentication, one per read and one per written item.
class LocalStorageAccessWrapper : public LocalStorageAccess
{
public:
    LocalStorageAccessWrapper();

    void appendResults(const DataSetItemList &items, const QList<int> &codes);
    void appendResult(const DataGetRequest &request, int code);

    QList<int> results;
};

}
