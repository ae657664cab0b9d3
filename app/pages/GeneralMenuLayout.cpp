#include "app/pages/GeneralMenuLayout.h"

#include <QAction>
#include <QMenu>

void GeneralMenuLayout::setupMenu(QMenu *menu)
{
    for (const char *text : {kManageUser, kManageDeviceList}) {
        QAction *action = menu->addAction(QString::fromLatin1(text));
        // The button reports the what's-this text of the chosen action.
        action->setWhatsThis(action->text());
        action->setIconVisibleInMenu(false);
    }
}
