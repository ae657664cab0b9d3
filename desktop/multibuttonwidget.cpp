/*
 * Builds a small row of two icon push buttons under one style sheet and forwards their clicks as
 * action numbers 0 and 1 to an owned delegate. Clicks reach the slots through connectSlotsByName,
 * which pairs on_<objectName>_clicked slots with the buttons' object names. The names passed to
 * _addButton and the slot names must therefore stay in step. setActionEnable uses the same numbers
 * to switch a button.
 */
#include "desktop/multibuttonwidget.h"

#include "desktop/AppResources.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace {

// The states are a dark gradient normally, blue while pressed, grey under the pointer and light
// grey when disabled. Hover applies only when not pressed, so the pressed look wins while the
// button is held.
const char kStyle[] =
    "QPushButton{padding: 6px 8px; border: 2px solid transparent; border-radius: 4px;"
    " color: #cdd8dc;"
    " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #505050, stop:1 #282828);}"
    "QPushButton:pressed{color: #ffffff;"
    " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #64c8ff, stop:1 #32a0fa);}"
    "QPushButton:hover:!pressed{color: #333333;"
    " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #808080, stop:1 #686868);}"
    "QPushButton:disabled{color: #444444;"
    " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #A0A0A0, stop:1 #888888);}";

}

multibuttonwidget::ActionsItemDelegate::~ActionsItemDelegate() = default;

multibuttonwidget::multibuttonwidget(QWidget *parent) : QWidget(parent)
{
    loadAppResources();
    setObjectName(QStringLiteral("multibuttonwidget"));
    setWindowTitle(QStringLiteral("Form"));
    resize(108, 32);
    setStyleSheet(QLatin1String(kStyle));
    auto *layout = new QHBoxLayout(this);
    layout->setObjectName(QStringLiteral("horizontalLayout"));
    layout->setSpacing(2);
    layout->setContentsMargins(2, 2, 2, 2);
    m_userSetting = _addButton("btnUserSetting", ":/resources/images/user.png");
    m_otherSetting = _addButton("btnOtherSetting", ":/resources/images/settings.png");
    // The stretch after the buttons keeps them packed to the left in a wider cell.
    layout->addStretch(1);
    // This must run after the buttons exist and carry their object names, or the on_..._clicked
    // slots stay unconnected.
    QMetaObject::connectSlotsByName(this);
}

multibuttonwidget::~multibuttonwidget() = default;

QPushButton *multibuttonwidget::_addButton(const char *name, const char *icon)
{
    auto *button = new QPushButton(this);
    button->setObjectName(QLatin1String(name));
    button->setIcon(QIcon(QLatin1String(icon)));
    // layout() is the horizontal layout made in the constructor, so buttons may be added only
    // after it exists.
    layout()->addWidget(button);
    return button;
}

void multibuttonwidget::setActionsDelegate(ActionsItemDelegate *delegate)
{
    // reset deletes the delegate held before. Passing nullptr leaves no delegate, and clicks are
    // then dropped.
    m_delegate.reset(delegate);
}

void multibuttonwidget::setActionEnable(int action, bool enable)
{
    // Numbers other than 0 and 1 change nothing.
    if (action == 0)
        m_userSetting->setEnabled(enable);
    else if (action == 1)
        m_otherSetting->setEnabled(enable);
}

void multibuttonwidget::on_btnUserSetting_clicked()
{
    if (m_delegate)
        m_delegate->onAction(0);
}

void multibuttonwidget::on_btnOtherSetting_clicked()
{
    if (m_delegate)
        m_delegate->onAction(1);
}
