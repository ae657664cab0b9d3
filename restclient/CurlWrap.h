#pragma once

#include "restclient/CurlWrapPriv.h"

#include <QByteArray>
#include <QObject>

#include <memory>

class CurlReqManager;

// The reply of one transfer. Lives on the main thread; its signals are
// emitted on the transport thread, so receivers get them queued.
class CurlWrap : public QObject
{
    Q_OBJECT

public:
    ~CurlWrap() override;

    CurlReqManager *manager() const { return m_manager; }
    // The HTTP response code, 599 after an inactivity time-out, 0 when no
    // complete HTTP answer arrived. Final once finished() was emitted.
    int status() const { return m_transfer->status.load(); }
    // Why no HTTP answer came (a TransportFailure); final with status().
    int failure() const { return m_transfer->failure.load(); }
    void emitState(int state);

signals:
    void finished();
    void readyRead();
    void uploadProgress(qint64 total, qint64 progress);
    void incommingData(const QByteArray &data);

private:
    friend class CurlReqManager;
    CurlWrap(CurlReqManager *manager, std::shared_ptr<CurlWrapPriv> transfer);

    static void _onState(void *context, int state);
    static void _onProgress(void *context, qint64 total, qint64 progress);
    static void _onData(void *context, const QByteArray &chunk);

    CurlReqManager *m_manager;
    std::shared_ptr<CurlWrapPriv> m_transfer;
    bool m_started = false;
};
