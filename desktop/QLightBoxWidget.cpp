/*
 * The overlay watches its parent. It stays on top when the parent gets new children and takes a
 * new snapshot when the parent is resized while the overlay shows. Each show grabs the parent and
 * paints the grab under a dark, nearly opaque tint.
 */
#include "desktop/QLightBoxWidget.h"

#include <QChildEvent>
#include <QPainter>

QLightBoxWidget::QLightBoxWidget(QWidget *parent, bool attachToTopLevel)
    : QWidget(attachToTopLevel ? parent->window() : parent)
{
    parentWidget()->installEventFilter(this);
    setVisible(false);
}

bool QLightBoxWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget()) {
        if (event->type() == QEvent::ChildAdded
            && static_cast<QChildEvent *>(event)->child() != this) {
            // Stay above a child added later, without the hide that a
            // change of parent would bring.
            raise();
        } else if (event->type() == QEvent::Resize && isVisible()) {
            _updateSnapshot();
        }
    }
    return QWidget::eventFilter(watched, event);
}

void QLightBoxWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    _updateSnapshot();
}

void QLightBoxWidget::_updateSnapshot()
{
    // The hide and show below trigger showEvent again, and that nested call must return at once.
    if (m_updating)
        return;
    m_updating = true;
    QWidget *parent = parentWidget();
    // Hiding first keeps the overlay out of the parent's grab, so the snapshot shows only what
    // lies beneath it.
    hide();
    resize(parent->size());
    m_snapshot = parent->grab();
    show();
    m_updating = false;
}

void QLightBoxWidget::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    painter.drawPixmap(rect(), m_snapshot);
    // Alpha 216 of 255 darkens the snapshot by about 85 percent.
    painter.setBrush(QColor(0, 0, 0, 216));
    painter.drawRect(0, 0, width() - 1, height() - 1);
    painter.end();
    QWidget::paintEvent(event);
}
