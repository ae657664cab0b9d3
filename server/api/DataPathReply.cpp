/*
 * Turns storage results and request bodies into HTTP answers. It maps storage statuses to HTTP
 * codes, serialises records or written items to XML for the response with the client's accepted
 * encodings, and parses request XML into data set items. A serialisation that fails is logged with
 * the caller's errorLine and answered with 500.
 */
#include "server/api/DataPathReply.h"

#include "http/HttpResponse.h"
#include "server/api/RequestCodec.h"
#include "server/api/RequestLog.h"

#include "model/DataSetXml.h"
#include "model/DevListXml.h"
#include "model/StatusCodes.h"

#include <QDebug>

#include <utility>

void DataPathReply::storageStatus(HttpResponse &response, int status)
{
    RequestCodec::setResponseStatus(response, errorCodeToStatus(status));
}

void DataPathReply::records(HttpResponse &response, DataObjList records,
                            const QList<DecodedRequest::BodyEncoding> &acceptedEncodings,
                            const char *errorLine)
{
    QByteArray xml;
    // A null results list serialises only the records.
    const int written = dataObjListToDataObjXML(records, nullptr, xml);
    // The list is cleared before the body is handed on, so this copy stops holding the records.
    records.clear();
    if (written != 0) {
        qDebug() << errorLine;
        RequestCodec::setResponseStatus(response, 500);
        return;
    }
    RequestCodec::writeResponseData(response, std::move(xml), DecodedRequest::e_xml,
                                    acceptedEncodings);
}

void DataPathReply::items(HttpResponse &response, const DataSetItemList &items,
                          const QList<int> *results,
                          const QList<DecodedRequest::BodyEncoding> &acceptedEncodings,
                          const char *errorLine)
{
    QByteArray xml;
    if (dataObjListToDataObjXML(items, results, xml) != 0) {
        qDebug() << errorLine;
        RequestCodec::setResponseStatus(response, 500);
        return;
    }
    RequestCodec::writeResponseData(response, xml, DecodedRequest::e_xml, acceptedEncodings);
}

int DataPathReply::itemsOfBody(const QByteArray &body, const QString *devListOwner,
                               DataSetItemList &items)
{
    // A null version means the body could not be read as XML at all.
    const QString version = xmlVersionOf(body);
    if (version.isNull()) {
        qDebug() << "RequestMapper::service xml parsing failed";
        return 500;
    }
    qCDebug(lcRequest) << "distinctDevListXMLver" << version;
    // Version 1.0 is taken as a device list only when an owner is given; without one it falls
    // through to the 501 check below.
    if (version == QLatin1String("1.0") && devListOwner) {
        DataObjList records;
        if (devListXMLtoDataObjList(body, *devListOwner, records) != 0) {
            qDebug() << "RequestMapper::service  devListXMLtoDataObjList error";
            return 500;
        }
        // Each device-list record becomes a write item.
        for (const pDataObj &record : records)
            items.append({DataSet::e_write, record});
        return 0;
    }
    // Any version other than 1.0 with an owner or 1.1 gets 501, for example "1.2".
    if (version != QLatin1String("1.1")) {
        qDebug() << "RequestMapper::service unsupported xml ver" << version;
        return 501;
    }
    if (dataObjXMLtoDataObjList(body, items) != 0) {
        qDebug() << "RequestMapper::service  dataObjXMLtoDataObjList error";
        return 500;
    }
    return 0;
}
