/*
 * Keeps the shared group list in step with group events and forwards each change to the open
 * access-control dialog, if there is one. onLoad replaces the list only for the private-user owner
 * and marks it loaded. The other events act only on public-based changes and find groups by DN.
 */
#include "app/pages/_UIGroupEventDelegate.h"

#include "app/pages/accesscontrol.h"
#include "storage/LocalStorage.h"

#include <QDebug>

namespace _accesscontrol {

int _UIGroupEventDelegate::indexOf(const QString &DN) const
{
    for (int i = 0; i < m_groups.size(); ++i) {
        // A linear search by DN that returns the first match, or -1 when no group matches.
        if (m_groups.at(i).DN == DN)
            return i;
    }
    return -1;
}

void _UIGroupEventDelegate::onLoad(QString owner, bool, QList<UIGroupInfo> groups)
{
    qDebug() << "_UIGroupEventDelegate::onLoad" << owner;
    if (owner != QLatin1String(LocalStorage::kPrivateUserName))
        return;
    m_groups = groups;
    m_loaded = true;
    if (m_dialog)
        m_dialog->groupsLoaded();
}

void _UIGroupEventDelegate::onNew(QString owner, bool publicBased, UIGroupInfo group)
{
    qDebug() << "_UIGroupEventDelegate::onNew" << owner;
    if (!publicBased)
        return;
    m_groups.append(group);
    if (m_dialog)
        m_dialog->addVisibleGroup(group);
}

void _UIGroupEventDelegate::onDelete(QString owner, bool publicBased, UIGroupInfo group)
{
    qDebug() << "_UIGroupEventDelegate::onDelete" << owner;
    if (!publicBased)
        return;
    const int index = indexOf(group.DN);
    // An unknown DN still reaches the dialog, which then finds nothing to remove.
    if (index >= 0)
        m_groups.removeAt(index);
    if (m_dialog)
        m_dialog->removeGroup(group.DN);
}

void _UIGroupEventDelegate::onValueChanged(QString owner, bool publicBased, UIGroupInfo group)
{
    qDebug() << "_UIGroupEventDelegate::onValueChanged" << owner;
    if (!publicBased)
        return;
    const int index = indexOf(group.DN);
    if (index >= 0)
        m_groups[index] = group;
    if (m_dialog)
        m_dialog->renameGroup(group);
}

}
