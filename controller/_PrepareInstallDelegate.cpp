/*
 * Passes the upgrade client's install hooks on to the panel. The QPointer becomes null once the
 * panel is gone, so a delegate that outlives it does nothing.
 */
#include "controller/_PrepareInstallDelegate.h"

#include "controller/Configurations.h"

#include <QDebug>

namespace __Configurations {

_PrepareInstallDelegate::_PrepareInstallDelegate(Configurations *panel) : m_panel(panel) {}

void _PrepareInstallDelegate::prepareInstall()
{
    if (!m_panel)
        return;
    // Nothing of the service is touched for an installer that cannot run.
    if (!installerReady()) {
        qDebug()
            << "_PrepareInstallDelegate::prepareInstall installer not ready; service left as it is";
        // The upgrade's steps have not begun here, so the panel reports that the service was left
        // as it was.
        m_panel->abandonUpgrade(CUpgrade::installerNotReadyText());
        return;
    }
    m_panel->runDeferred(3);
}

void _PrepareInstallDelegate::installNotStarted(const QString &message)
{
    if (m_panel)
        m_panel->abandonUpgrade(message);
}

}
