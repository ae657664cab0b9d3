#include "controller/_PrepareInstallDelegate.h"

#include "controller/Configurations.h"

#include <QDebug>

namespace __Configurations {

_PrepareInstallDelegate::_PrepareInstallDelegate(Configurations *panel) : m_panel(panel) {}

void _PrepareInstallDelegate::prepareInstall()
{
    if (!m_panel)
        return;
    // Nothing of the service is touched for an installer that cannot run:
    // the upgrade client finds it missing or changed and says so.
    if (!installerReady()) {
        qDebug() << "_PrepareInstallDelegate::prepareInstall installer not ready; service left as it is";
        continueInstall();
        return;
    }
    m_panel->runDeferred(3);
}

void _PrepareInstallDelegate::installNotStarted()
{
    if (m_panel)
        m_panel->restoreServiceState();
}

}
