// The device-list reader: any input is read or refused without a fault, and
// the list it reads can be written and read again.
#include "fuzz/FuzzSupport.h"

#include "model/DataObjTypeLists.h"
#include "model/DevListXml.h"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzQuietQt();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = fuzzBytes(data, size);
    const QString owner = QStringLiteral("owner");
    DataObjList list;
    if (devListXMLtoDataObjList(input, owner, list) != 0) {
        FUZZ_CHECK(list.isEmpty());
        return 0;
    }
    for (const pDataObj &record : list)
        FUZZ_CHECK(dataObjKind(record) >= 1 && dataObjKind(record) <= 3);

    QByteArray written;
    if (dataObjListToDevListXML(list, written) != 0)
        return 0; // a value XML cannot carry (from a character reference)
    DataObjList reread;
    FUZZ_CHECK(devListXMLtoDataObjList(written, owner, reread) == 0);
    const DataObjTypeLists before(list);
    const DataObjTypeLists after(reread);
    FUZZ_CHECK(before.groups.size() == after.groups.size());
    FUZZ_CHECK(before.devices.size() == after.devices.size());
    for (int i = 0; i < before.devices.size(); ++i) {
        for (int key = 0; key < before.devices.at(i)->count(); ++key)
            FUZZ_CHECK(before.devices.at(i)->value(key) == after.devices.at(i)->value(key));
    }
    for (int i = 0; i < before.groups.size(); ++i) {
        for (int key = 0; key < before.groups.at(i)->count(); ++key)
            FUZZ_CHECK(before.groups.at(i)->value(key) == after.groups.at(i)->value(key));
    }
    return 0;
}
