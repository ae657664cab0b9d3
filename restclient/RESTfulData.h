#pragma once

#include <QByteArray>
#include <QFileInfo>
#include <QList>
#include <QString>

namespace RESTfulData {

// The body and the files of a request.
struct Content
{
    QByteArray body;
    QList<QFileInfo> files;
};

enum Encoding { EncodingNone = 0, EncodingGzip = 1, EncodingDeflat = 2 };

// A body encoder; an empty result means failure.
class DataEncodingHandler
{
public:
    explicit DataEncodingHandler(int encodingId)
        : m_encodingId(encodingId)
    {
    }
    virtual ~DataEncodingHandler() = default;

    int encodingId() const { return m_encodingId; }
    virtual QByteArray encode(const QByteArray &data) = 0;
    virtual QByteArray decode(const QByteArray &data) = 0;

private:
    int m_encodingId;
};

// The process-wide registry of encoders (main thread only). Handlers stay
// owned by whoever registers them and must outlive their registration.
bool registerEncodingHandler(DataEncodingHandler *handler);
DataEncodingHandler *findEncodingHandler(int encodingId);
// Whether a request of the command may carry a body in that encoding.
bool isEncodingAllowed(int commandCode, int encodingId);
QString encodingName(int encodingId);
int encodingIdFromName(const QString &name);

}
