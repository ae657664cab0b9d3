// The XML data-set reader: any input is read or refused without a fault, and
// whatever it reads survives a write and a second read unchanged.
#include "fuzz/FuzzSupport.h"

#include "model/DataSetXml.h"

namespace {
void checkSameItems(const DataObjXmlItemList &first, const QList<int> &firstStatuses,
                    const DataObjXmlItemList &second, const QList<int> &secondStatuses)
{
    FUZZ_CHECK(first.size() == second.size());
    FUZZ_CHECK(firstStatuses == secondStatuses);
    for (int i = 0; i < first.size(); ++i) {
        const DataObjXmlItem &a = first.at(i);
        const DataObjXmlItem &b = second.at(i);
        FUZZ_CHECK(a.noOpt == b.noOpt);
        FUZZ_CHECK(a.opt == b.opt);
        FUZZ_CHECK(a.data->typeName() == b.data->typeName());
        FUZZ_CHECK(a.data->count() == b.data->count());
        for (int key = 0; key < a.data->count(); ++key)
            FUZZ_CHECK(a.data->value(key) == b.data->value(key));
    }
}

// The writer groups the items by kind, so only a list already in kind order
// reads back in the same order.
bool isInKindOrder(const DataObjXmlItemList &items)
{
    for (int i = 1; i < items.size(); ++i) {
        if (items.at(i).data->typeName() != items.at(i - 1).data->typeName()) {
            for (int j = i + 1; j < items.size(); ++j) {
                if (items.at(j).data->typeName() == items.at(i - 1).data->typeName())
                    return false;
            }
        }
    }
    return true;
}
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzQuietQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzzBytes(data, size);
    xmlVersionOf(input);

    DataObjXmlItemList items;
    QList<int> statuses;
    if (dataObjXMLtoDataObjList(input, items, &statuses) != 0) {
        FUZZ_CHECK(items.isEmpty() && statuses.isEmpty());
        return 0;
    }
    FUZZ_CHECK(items.size() == statuses.size());

    DataObjList records;
    DataSetItemList writeItems;
    dataObjXMLtoDataObjList(input, records);
    dataObjXMLtoDataObjList(input, writeItems);

    QByteArray written;
    if (writeDataSetXml(items, &statuses, written) != 0)
        return 0; // a value XML cannot carry (from a character reference)
    DataObjXmlItemList reread;
    QList<int> rereadStatuses;
    FUZZ_CHECK(dataObjXMLtoDataObjList(written, reread, &rereadStatuses) == 0);
    FUZZ_CHECK(xmlVersionOf(written) == QLatin1String("1.1"));
    if (isInKindOrder(items))
        checkSameItems(items, statuses, reread, rereadStatuses);
    else
        FUZZ_CHECK(items.size() == reread.size());
    return 0;
}
