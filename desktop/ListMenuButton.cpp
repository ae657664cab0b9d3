/*
 * A click pops up a fresh menu below the button and lets the current layout fill it. The
 * what's-this text of the action chosen there is sent out as onItemSelected.
 */
#include "desktop/ListMenuButton.h"

#include "desktop/SimpleLayout.h"

#include <QAction>
#include <QMenu>

ListMenuButton::CustomLayout::~CustomLayout() = default;

ListMenuButton::ListMenuButton(QWidget *parent)
    : QPushButton(parent), m_layout(std::make_unique<SimpleLayout>())
{
    connect(this, &QPushButton::clicked, this, &ListMenuButton::popupmenu);
}

ListMenuButton::~ListMenuButton() = default;

void ListMenuButton::setMenuLayout(CustomLayout *layout)
{
    m_layout.reset(layout);
}

void ListMenuButton::popupmenu()
{
    // The button's bottom-left corner in screen coordinates, so the menu opens just under it.
    const QPoint below = mapToGlobal(QPoint(0, height()));
    QMenu menu;
    menu.setObjectName(QStringLiteral("ListMenuButtonMenu"));
    connect(&menu, &QMenu::triggered, this, &ListMenuButton::actionTriggered);
    if (m_layout)
        m_layout->setupMenu(&menu);
    // exec blocks until the menu closes. Actions the layout added belong to the stack menu and go
    // with it after triggered has been handled.
    menu.exec(below);
}

void ListMenuButton::actionTriggered(QAction *act)
{
    emit onItemSelected(act->whatsThis());
}
