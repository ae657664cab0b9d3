#pragma once

#include "app/pages/UIGroupEventDelegate.h"

#include <QPointer>

class accesscontrol;

namespace _accesscontrol {

// The process's list of shared device groups, fed by the device-list page,
// from which the access-control dialog fills its lists. It keeps the lists
// of an open dialog current.
class _UIGroupEventDelegate : public UIGroupEventDelegate
{
public:
    void onLoad(QString owner, bool publicBased, QList<UIGroupInfo> groups) override;
    void onNew(QString owner, bool publicBased, UIGroupInfo group) override;
    void onDelete(QString owner, bool publicBased, UIGroupInfo group) override;
    void onValueChanged(QString owner, bool publicBased, UIGroupInfo group) override;

    // The open dialog, or null when none is open.
    void setOpenDialog(accesscontrol *dialog) { m_dialog = dialog; }
    accesscontrol *openDialog() const { return m_dialog; }

    const QList<UIGroupInfo> &groups() const { return m_groups; }
    // True once the shared data has been loaded.
    bool isLoaded() const { return m_loaded; }

private:
    int indexOf(const QString &DN) const;

    QPointer<accesscontrol> m_dialog;
    QList<UIGroupInfo> m_groups;
    bool m_loaded = false;
};

}
