#pragma once

#include "restclient/RESTfulObjTracker.h"

#include <QList>
#include <QObject>

class RESTfulObjPriv;

// The in-flight requests of one client object, in the order they were added.
// Deleting the tracker aborts every request it still holds.
class RESTfulTracker : public QObject, public RESTfulObjTracker
{
    Q_OBJECT

public:
    RESTfulTracker() = default;
    ~RESTfulTracker() override;

    void add(RESTfulObj *request) override;
    int count() const override { return int(m_requests.size()); }
    bool exists(int commandCode, int accessKind) const override;
    bool isFinished(int commandCode, int accessKind) const override;
    bool restartTimeout(int commandCode, int accessKind) override;

    // The first request of the command whose access kind matches (-1: any).
    RESTfulObjPriv *find(int commandCode, int accessKind) const;
    void cancelAll();
    bool cancel(int commandCode, int accessKind);

private slots:
    void slot_destroyed(QObject *object);

private:
    struct Tracked
    {
        QObject *object;
        RESTfulObjPriv *request;
    };

    QList<Tracked> m_requests;
};
