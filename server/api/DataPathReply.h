#pragma once

#include "server/api/DecodedRequest.h"

#include "model/DataObj.h"
#include "model/DataSetItem.h"

#include <QByteArray>
#include <QList>
#include <QString>

class HttpResponse;

// The replies of the data paths: a storage status as its HTTP status, or
// records and items as an XML data set "1.1".
class DataPathReply
{
public:
    DataPathReply() = delete;

    // The HTTP status of a storage status, empty body.
    static void storageStatus(HttpResponse &response, int status);

    // Records without "opt" attributes. A data set that cannot be written is
    // a 500 (the storage work itself has been done), logged with `errorLine`.
    // The records are let go once written, before the body is compressed.
    static void records(HttpResponse &response, DataObjList records,
                        const QList<DecodedRequest::BodyEncoding> &acceptedEncodings,
                        const char *errorLine);
    // Items with their operations and, when given, one result per item.
    static void items(HttpResponse &response, const DataSetItemList &items,
                      const QList<int> *results,
                      const QList<DecodedRequest::BodyEncoding> &acceptedEncodings,
                      const char *errorLine);

    // The write items of a data-set body: "1.1" always, the device list
    // "1.0" only when `devListOwner` is given (its records become W items of
    // that owner). 0, or the HTTP status of the failure (500, 501), logged.
    static int itemsOfBody(const QByteArray &body, const QString *devListOwner,
                           DataSetItemList &items);
};
