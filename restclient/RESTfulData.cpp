/*
 * Keeps a process-wide list of body encoders looked up by id. It decides which command codes may
 * carry an encoded body, and maps encoding ids to names and back.
 */
#include "restclient/RESTfulData.h"

namespace RESTfulData {

namespace {
// A function-local static is built on first use, so no registration can run before the list
// exists.
QList<DataEncodingHandler *> &registry()
{
    static QList<DataEncodingHandler *> handlers;
    return handlers;
}
}

bool registerEncodingHandler(DataEncodingHandler *handler)
{
    // Refuses null and any second handler for an id already present, so the first one registered
    // stays.
    if (!handler || findEncodingHandler(handler->encodingId()))
        return false;
    registry().append(handler);
    return true;
}

DataEncodingHandler *findEncodingHandler(int encodingId)
{
    for (DataEncodingHandler *handler : registry()) {
        if (handler->encodingId() == encodingId)
            return handler;
    }
    return nullptr;
}

bool isEncodingAllowed(int commandCode, int encodingId)
{
    switch (commandCode) {
    // Only these codes, and only when a handler is registered for the id. An unregistered id gives
    // false, EncodingNone included.
    case 185:
    case 186:
    case 187:
    case 188:
    case 190:
        return findEncodingHandler(encodingId) != nullptr;
    default:
        return false;
    }
}

QString encodingName(int encodingId)
{
    switch (encodingId) {
    case EncodingGzip:
        return QStringLiteral("gzip");
    case EncodingDeflat:
        return QStringLiteral("deflat");
    default:
        return QString();
    }
}

int encodingIdFromName(const QString &name)
{
    // The match is exact and case-sensitive. Any other name, the empty one included, gives
    // EncodingNone, so both known ids survive a round trip through encodingName.
    if (name == QLatin1String("gzip"))
        return EncodingGzip;
    if (name == QLatin1String("deflat"))
        return EncodingDeflat;
    return EncodingNone;
}

}
