/*
 * A button drawn by two pictures: the normal one is shown at once, and the pressed signal switches
 * to the pressed one until the released signal switches back. Each switch resizes the button to
 * the picture shown.
 */
#include "app/login/CustomQPushButton.h"

CustomQPushButton::CustomQPushButton(QWidget *parent) : QPushButton(parent)
{
    // A transparent background and border, so only the icon picture is seen.
    setStyleSheet(QStringLiteral(
        "QPushButton{background: transparent;color : rgb(255,255,255);border-width: 1px;"
        "border-style: outset;border-radius:6px;border-color: transparent;"
        "selection-background-color: ltblue}"));
    connect(this, &QPushButton::pressed, this, &CustomQPushButton::__onKeyPressed);
    connect(this, &QPushButton::released, this, &CustomQPushButton::__onKeyReleased);
}

CustomQPushButton::~CustomQPushButton()
{
    disconnect(this, &QPushButton::pressed, this, &CustomQPushButton::__onKeyPressed);
    disconnect(this, &QPushButton::released, this, &CustomQPushButton::__onKeyReleased);
}

void CustomQPushButton::setNormalPixmap(const QPixmap &pixmap)
{
    m_normal = pixmap;
    showPixmap(m_normal);
}

void CustomQPushButton::setPressedPixmap(const QPixmap &pixmap)
{
    m_pressed = pixmap;
}

void CustomQPushButton::__onKeyPressed()
{
    showPixmap(m_pressed);
}

void CustomQPushButton::__onKeyReleased()
{
    showPixmap(m_normal);
}

// The fixed size follows each picture. Pressing before a pressed picture is set shows an empty
// icon and shrinks the button to 0 by 0.
void CustomQPushButton::showPixmap(const QPixmap &pixmap)
{
    setIcon(QIcon(pixmap));
    setIconSize(pixmap.size());
    setFixedSize(pixmap.size());
}
