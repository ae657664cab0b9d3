#pragma once

#include "restclient/CurlReqManager.h"
#include "restclient/RESTfulEvent.h"
#include "restclient/RESTfulReqHandler.h"

#include <QByteArray>
#include <QList>

#include <memory>

class CurlDataReader;
class CurlWrap;
class RESTfulObjPriv;

// The process-wide request API: validates requests, turns them into
// transfers and starts them on the transport thread. Main thread only.
class RESTfulAPI : public RESTfulReqHandler
{
public:
    // Created on first use (which starts the transport), never freed.
    static RESTfulAPI *instance();

    // Registered delegates stay owned by the caller, who removes them
    // before deleting them.
    void addDelegate(RESTfulValidatorDelegate *delegate) override;
    void removeDelegate(RESTfulValidatorDelegate *delegate) override;

    int sendSingleRequest(const RESTfulRequest &request, RESTfulObjTracker *tracker) override;
    // 0 when every request was started or dropped by a validator; -1 when one
    // could not be prepared, in which case none of them is started.
    int sendRequest(const QList<RESTfulRequest> &requests, RESTfulObjTracker *tracker) override;
    bool checkPoint(const RESTfulRequest &request) const;

    void setInvokeCallback(const RESTfulObserver &observer) { m_observer = observer; }
    void invokeCallback(const RESTfulEvent &event) const;

    CurlReqManager *manager() { return &m_manager; }

    // 16 dashes followed by 16 random letters or digits.
    static QByteArray makeBoundary();

private:
    struct Prepared
    {
        RESTfulObjPriv *request;
        CurlWrap *reply;
        qint64 bodySize;
    };

    RESTfulAPI();
    bool _prepare(const RESTfulRequest &request, Prepared &prepared);
    static CurlReq _describe(const RESTfulRequest &request, QByteArray &boundary);
    static bool _bodyReader(const RESTfulRequest &request, const QByteArray &boundary,
                            CurlReq &description, std::unique_ptr<CurlDataReader> &reader);

    CurlReqManager m_manager;
    RESTfulObserver m_observer;
};
