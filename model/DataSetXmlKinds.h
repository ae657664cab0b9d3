#pragma once

#include "model/DataObj.h"

#include <QList>
#include <QString>

// How each record kind stands in an XML data set "1.1": its container, its
// item element and the key indexes written as attributes, in order. Shared
// by the data-set reader and writer.
struct DataSetXmlKind
{
    const char *typeName;
    const char *container;
    const char *item;
    QList<int> keys;
    pDataObj (*create)();

    bool isOwnership() const;
};

// Every kind a data set carries, in a fixed order.
const QList<DataSetXmlKind> &dataSetXmlKinds();
// The ownership's swap keys, carried only when swp_owner_tag is not empty.
const QList<int> &dataSetXmlSwapKeys();
// The index of a kind in dataSetXmlKinds(); -1 when none.
int dataSetXmlKindOfType(const QString &typeName);
int dataSetXmlKindOfContainer(const QString &container);
