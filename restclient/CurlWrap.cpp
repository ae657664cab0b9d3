/*
 * Exposes one transfer as a QObject reply. The constructor points the transfer's three callback
 * slots at static functions, with this reply as context. On the transport thread these functions
 * emit the signals. The destructor detaches the callbacks before anything else, so no signal is
 * emitted on a destroyed object.
 */
#include "restclient/CurlWrap.h"

#include "restclient/CurlReqManager.h"

CurlWrap::CurlWrap(CurlReqManager *manager, std::shared_ptr<CurlWrapPriv> transfer)
    : m_manager(manager)
    , m_transfer(std::move(transfer))
{
    m_transfer->stateFn = &CurlWrap::_onState;
    m_transfer->progressFn = &CurlWrap::_onProgress;
    m_transfer->dataFn = &CurlWrap::_onData;
    m_transfer->context = this;
}

CurlWrap::~CurlWrap()
{
    // Detaching comes first, and m_transfer is still alive while abort() posts it.
    m_transfer->detach();
    // A reply deleted while its transfer runs stops the transfer; the
    // transport thread frees the state once it no longer uses it.
    if (m_started && !m_transfer->completed.load())
        m_manager->abort(this);
}

void CurlWrap::emitState(int state)
{
    // Any other state value emits nothing.
    if (state == CurlWrapPriv::StateReadyRead)
        emit readyRead();
    else if (state == CurlWrapPriv::StateFinished)
        emit finished();
}

void CurlWrap::_onState(void *context, int state)
{
    static_cast<CurlWrap *>(context)->emitState(state);
}

void CurlWrap::_onProgress(void *context, qint64 total, qint64 progress)
{
    emit static_cast<CurlWrap *>(context)->uploadProgress(total, progress);
}

void CurlWrap::_onData(void *context, const QByteArray &chunk)
{
    emit static_cast<CurlWrap *>(context)->incommingData(chunk);
}
