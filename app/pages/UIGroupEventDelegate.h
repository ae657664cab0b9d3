#pragma once

#include "app/pages/UIGroupInfo.h"

#include <QList>
#include <QString>

// Listener of the device-list page's shared groups. The owner is the owning
// user's name (the private user's marker for the shared data); publicBased
// is the public flag of the load or the event.
class UIGroupEventDelegate
{
public:
    virtual ~UIGroupEventDelegate() = default;

    // The full group list of an owner has been loaded.
    virtual void onLoad(QString owner, bool publicBased, QList<UIGroupInfo> groups) = 0;
    virtual void onNew(QString owner, bool publicBased, UIGroupInfo group) = 0;
    virtual void onDelete(QString owner, bool publicBased, UIGroupInfo group) = 0;
    virtual void onValueChanged(QString owner, bool publicBased, UIGroupInfo group) = 0;
};
