/*
 * Builds and parses the query of a read request. The key table names the four keys, and a request
 * fills only the operation text and its argument. The query is written and read as percent-encoded
 * key=value pairs joined by '&'.
 */
#include "model/DataQueryParam.h"

#include <QUrl>

namespace {
// Each key's index with its name in the query, in the order of the Key enumeration.
const ParamKeyDef kKeys[] = {{0, "OptTag"}, {1, "Attribute"}, {2, "Protocol"}, {3, "FilterData"}};

QString readOptText(int opt)
{
    static const char *const kNames[] = {"R", "RALL", "RU", "RUALL"};
    // Opts 0 to 3 give the names in table order; any other opt gives the empty text.
    return opt >= 0 && opt < 4 ? QString::fromLatin1(kNames[opt]) : QString("");
}
}

DataQueryParam::DataQueryParam(const QString &text) : ParamRecord(kKeys, text, false) {}

DataQueryParam::DataQueryParam(const DataGetRequest &request) : DataQueryParam()
{
    // Opt -1 sets neither key, so the query stays as the default constructor made it.
    if (request.opt == -1)
        return;
    setValue(e_OptTag, readOptText(request.opt));
    setValue(e_Attribute, request.argument);
}

QByteArray DataQueryParam::toUrlQuery() const
{
    QByteArray out;
    // Pairs come out in the container's iteration order, with '&' before each pair but the first.
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it) {
        if (!out.isEmpty())
            out += '&';
        out += QUrl::toPercentEncoding(QString::fromUtf8(it.key())) + '='
               + QUrl::toPercentEncoding(QString::fromUtf8(it.value()));
    }
    return out;
}

DataQueryParam DataQueryParam::fromUrlQuery(const QByteArray &query)
{
    DataQueryParam param;
    for (const QByteArray &item : query.split('&')) {
        const int separator = int(item.indexOf('='));
        // An empty piece, from "&&" or a trailing '&', is skipped. A piece without '=' is a key
        // with an empty value, so "a&b=1" gives a="" and b="1".
        if (item.isEmpty())
            continue;
        const QByteArray key = separator < 0 ? item : item.left(separator);
        const QByteArray value = separator < 0 ? QByteArray("") : item.mid(separator + 1);
        // Decoding after the split keeps an encoded '&' or '=' (%26, %3D) inside its key or value.
        param.insert(QByteArray::fromPercentEncoding(key), QByteArray::fromPercentEncoding(value));
    }
    return param;
}
