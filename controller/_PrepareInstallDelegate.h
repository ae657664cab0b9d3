#pragma once

#include "upgrade/CUpgrade.h"

#include <QPointer>

class Configurations;

namespace __Configurations {

// The panel's install hook in the upgrade client: before the installer
// starts, the panel stops, writes and uninstalls the service; when the
// installer then does not start, the panel puts the service back. The
// upgrade client owns it, so it may outlive the panel.
class _PrepareInstallDelegate : public CUpgrade::PrepareInstallDelegate
{
public:
    explicit _PrepareInstallDelegate(Configurations *panel);

    void prepareInstall() override;
    void installNotStarted(const QString &message) override;

private:
    QPointer<Configurations> m_panel;
};

}
