/*
 * Shows the pictures in turn, one per timer timeout.
 */
#include "desktop/slideshowwidget.h"

slideshowwidget::slideshowwidget(QWidget *parent) : QLabel(parent)
{
    connect(&timer, &QTimer::timeout, this, &slideshowwidget::slot_onTimeout);
}

void slideshowwidget::slot_onTimeout()
{
    if (pictures.isEmpty())
        return;
    // pictures is public and may shrink between timeouts, so a stale index restarts at the first.
    if (m_next >= pictures.size())
        m_next = 0;
    setPixmap(pictures.at(m_next));
    m_next = (m_next + 1) % pictures.size();
    update();
}
