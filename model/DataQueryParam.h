#pragma once

#include "model/DataGetRequest.h"
#include "model/ParamRecord.h"

// The query of a REST read request: the read operation, its argument, the
// supported root tags and the read filter (the last two base64-encoded).
class DataQueryParam : public ParamRecord
{
public:
    enum Key {
        e_OptTag,
        e_Attribute,
        e_Protocol,
        e_FilterData,
    };

    explicit DataQueryParam(const QString &text = QString());
    // "OptTag" and "Attribute" of the request; nothing for the opt -1.
    explicit DataQueryParam(const DataGetRequest &request);

    // The query as it goes into a URL: every key and value percent-encoded.
    QByteArray toUrlQuery() const;
    // Reads a URL query made by toUrlQuery (or any "&"-joined, percent-encoded query).
    static DataQueryParam fromUrlQuery(const QByteArray &query);
};
