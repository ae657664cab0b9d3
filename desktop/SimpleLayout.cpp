#include "desktop/SimpleLayout.h"

#include <QAction>
#include <QMenu>

void SimpleLayout::setupMenu(QMenu *menu)
{
    // Each action's what's-this text carries the entry, which ListMenuButton sends on when the
    // action is chosen.
    for (const QString &entry : m_entries) {
        QAction *action = menu->addAction(entry);
        action->setWhatsThis(entry);
        action->setIconVisibleInMenu(false);
    }
}
