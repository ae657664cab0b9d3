#pragma once

#include "restclient/RESTfulCallback.h"
#include "restclient/RESTfulEvent.h"
#include "restclient/RESTfulObj.h"
#include "restclient/RESTfulParam.h"

#include <QByteArray>
#include <QObject>

class CurlReqManager;
class CurlWrap;
class RESTfulRequest;

// A request in flight on the main thread: turns its reply's signals into the
// request's callbacks and deletes itself, with the reply, once finished.
class RESTfulObjPriv : public QObject, public RESTfulParam, public RESTfulObj
{
    Q_OBJECT

public:
    enum State { StateRunning = 0, StateCancelled = 1, StateAborted = 2 };

    RESTfulObjPriv(const RESTfulRequest &request, CurlReqManager *manager, CurlWrap *reply);
    ~RESTfulObjPriv() override;

    void restartTimeout() override;
    void cancel() override;
    void abort() override;
    int opt() const override { return commandCode; }
    int subOpt() const override { return accessKind; }
    bool isFinished() const override { return m_finished; }

    void setObserver(const RESTfulObserver &observer) { m_observer = observer; }
    int state() const { return m_state; }

private slots:
    void slot_httpFinished();
    void slot_uploadProgress(qint64 total, qint64 progress);
    void slot_incommingData(const QByteArray &data);

private:
    RESTfulEvent _event(int kind) const;

    CurlReqManager *m_manager;
    CurlWrap *m_reply;
    UploadProgressCallback m_uploadProgress;
    FinishedCallback m_finishedCallback;
    ReceivedDataCallback m_receivedData;
    RESTfulObserver m_observer;
    int m_state = StateRunning;
    bool m_finished = false;
};

// Creates the in-flight object for a request and its (unstarted) reply,
// which it then owns.
RESTfulObjPriv *getAutoDeleteObj(const RESTfulRequest &request, CurlReqManager *manager,
                                 CurlWrap *reply);
