/*
 * Paints a title-bar button as one of five figures and tracks the pointer over it in three states.
 * Each resize renders one pixmap per state into m_pixmaps. Paint events only copy the current
 * state's pixmap, or the Normal one while the button is disabled. Enter, leave, press and release
 * move the state, and a release inside the button after a press emits myClicked.
 */
#include "desktop/WindowButton.h"

#include "desktop/WindowTitleBar.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>

namespace {

QPolygon figurePolygon(int kind, int w, int h)
{
    // For a 16 by 16 button, minimise is a 2 px bar from (4,8) to (12,10) and restore is the
    // rectangle (2,5) to (12,10). The default branch gives maximise the larger rectangle (0,4) to
    // (14,11). Close and About are drawn elsewhere and never come here.
    switch (kind) {
    case WindowButton::Minimise:
        return QPolygon({QPoint(4, h - 8), QPoint(w - 4, h - 8), QPoint(w - 4, h - 6),
                         QPoint(4, h - 6)});
    case WindowButton::Restore:
        return QPolygon({QPoint(2, 5), QPoint(w - 4, 5), QPoint(w - 4, 10), QPoint(2, 10)});
    default:
        return QPolygon({QPoint(0, 4), QPoint(w - 2, 4), QPoint(w - 2, 11), QPoint(0, 11)});
    }
}

// The pen and brush of a polygon figure per state, as the title bar's look
// wants them: white outlines normally, black under the pointer.
void setPolygonTools(QPainter &painter, int kind, WindowButton::State state)
{
    if (state == WindowButton::Normal) {
        painter.setPen(kind == WindowButton::Minimise ? QPen(Qt::NoPen) : QPen(Qt::white, 1));
        painter.setBrush(kind == WindowButton::Minimise ? QBrush(Qt::white) : QBrush(Qt::NoBrush));
        return;
    }
    painter.setPen(QPen(Qt::black, 1));
    // Hovered figures are filled black. A pressed restore or maximise figure is white inside a
    // black outline, and a pressed minimise bar stays solid black.
    const bool whiteFill = state == WindowButton::Pressed && kind != WindowButton::Minimise;
    painter.setBrush(whiteFill ? Qt::white : Qt::black);
}

}

WindowButton::WindowButton(int kind, WindowTitleBar *parent) : QWidget(parent), m_kind(kind)
{
    // The translucent background lets the plate that the title bar paints behind the button show
    // around the figure.
    setAttribute(Qt::WA_TranslucentBackground);
}

void WindowButton::enterEvent(QEnterEvent *)
{
    // The button sets its own arrow cursor, so it does not show the open hand or move cursor that
    // the title bar sets.
    setCursor(Qt::ArrowCursor);
    _setState(Hover);
}

void WindowButton::leaveEvent(QEvent *)
{
    _setState(Normal);
}

void WindowButton::mousePressEvent(QMouseEvent *event)
{
    QWidget::mousePressEvent(event);
    _setState(Pressed);
}

void WindowButton::mouseReleaseEvent(QMouseEvent *event)
{
    QWidget::mouseReleaseEvent(event);
    const bool inside = rect().contains(event->position().toPoint());
    // The state is read before _setState overwrites it, because only a press that began on this
    // button may click.
    const bool wasPressed = m_state == Pressed;
    _setState(inside ? Hover : Normal);
    // A release after the pointer left the button cancels the click.
    if (inside && wasPressed)
        emit myClicked();
}

void WindowButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The enum values 0 to 2 index m_pixmaps directly.
    painter.drawPixmap(0, 0, m_pixmaps[isEnabled() ? m_state : Normal]);
}

void WindowButton::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The figures scale with the size, so all three pixmaps are redrawn on every resize. Before
    // the first resize they are null.
    for (State state : {Normal, Hover, Pressed})
        m_pixmaps[state] = _drawFigure(state);
}

void WindowButton::_setState(State state)
{
    m_state = state;
    update();
}

QPixmap WindowButton::_drawFigure(State state) const
{
    QPixmap pixmap(size());
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    const int w = width();
    const int h = height();
    if (m_kind == Close) {
        QPen pen(state == Normal ? Qt::white : Qt::black, 2, Qt::SolidLine, Qt::SquareCap,
                 Qt::BevelJoin);
        painter.setPen(pen);
        // A 2 px X. On a 16 by 16 button its strokes run from (4,5) to (9,10) and from (9,5) to
        // (4,10).
        painter.drawLine(4, 5, w - 7, h - 6);
        painter.drawLine(w - 7, 5, 4, h - 6);
        return pixmap;
    }
    if (m_kind == About) {
        _drawInformation(painter, state);
        return pixmap;
    }
    setPolygonTools(painter, m_kind, state);
    // Figures without a pen are filled plainly. Those with a pen show the fill inside a 1 px
    // outline.
    painter.drawPolygon(figurePolygon(m_kind, w, h), Qt::OddEvenFill);
    return pixmap;
}

// An "i": a dot over a stem, white normally, black under the pointer.
void WindowButton::_drawInformation(QPainter &painter, State state) const
{
    const qreal w = width();
    const qreal h = height();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(state == Normal ? Qt::white : Qt::black);
    painter.drawEllipse(QPointF(w / 2, h * 0.22), 1.6, 1.6);
    painter.drawRect(QRectF(w / 2 - 1.2, h * 0.4, 2.4, h * 0.5));
}
