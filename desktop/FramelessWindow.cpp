/*
 * Paints a dark gradient body with rounded corners and a fading shadow, fades the window in, and
 * resizes it by dragging the left, right or bottom edge. Hover moves pass through eventFilter.
 * With no button held, they mark the edges near the pointer and set the cursor. A left press
 * records grab offsets, and held moves then resize. A maximised title bar turns off the shadow,
 * the margins and the edge handling.
 */
#include "desktop/FramelessWindow.h"

#include "desktop/Compositor.h"
#include "desktop/WindowFrame.h"
#include "desktop/WindowTitleBar.h"

#include <QCoreApplication>
#include <QHoverEvent>
#include <QLayout>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPropertyAnimation>
#include <cmath>

namespace {

// Corners round by 2 % of half the longer side, and by the same absolute
// amount on the shorter side; a short side more than twice over ends at 0,
// so long flat windows get square corners.
QPainterPath roundedBody(const QRectF &rect)
{
    const qreal longer = qMax(rect.width(), rect.height());
    const qreal shorter = qMin(rect.width(), rect.height());
    // For 400 by 200, shortRoundness is int(2*200/400) = 1, so xRadius = 200*2/100 = 4 and yRadius
    // = 100*1/100 = 1 pixel. At 400 by 100 the value is 0, and the path becomes a plain rectangle.
    const int shortRoundness = longer > 0 ? int(2 * shorter / longer) : 0;
    const bool wide = rect.width() >= rect.height();
    const qreal xRadius = rect.width() / 2 * (wide ? 2 : shortRoundness) / 100.0;
    const qreal yRadius = rect.height() / 2 * (wide ? shortRoundness : 2) / 100.0;
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    if (xRadius <= 0 || yRadius <= 0)
        path.addRect(rect);
    else
        path.addRoundedRect(rect, xRadius, yRadius);
    return path;
}

QLinearGradient bodyBrush(int height)
{
    QLinearGradient gradient(0, 0, 0, height);
    gradient.setColorAt(0, QColor(QStringLiteral("#56615A")));
    gradient.setColorAt(1, QColor(QStringLiteral("#474F4A")));
    return gradient;
}

}

FramelessWindow::FramelessWindow(int fadeInMs, QWidget *parent) : QWidget(parent)
{
    // The animation is parented to the window, so it is deleted with it; it raises windowOpacity
    // from 0 to 1 over fadeInMs.
    auto *fadeIn = new QPropertyAnimation(this, "windowOpacity", this);
    fadeIn->setDuration(fadeInMs);
    fadeIn->setStartValue(0.0);
    fadeIn->setEndValue(1.0);
    fadeIn->start();
    // Tracking and WA_Hover deliver HoverMove events without a button held, and the filter
    // installed on the window itself catches them.
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    installEventFilter(this);
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint
                   | Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint
                   | Qt::WindowCloseButtonHint);
    // Leaves the pixels outside the painted body transparent, which is where the shadow rings are
    // drawn.
    setAttribute(Qt::WA_TranslucentBackground);
}

void FramelessWindow::setTitleBar(WindowTitleBar *titleBar)
{
    m_titleBar = titleBar;
}

bool FramelessWindow::isFrameMaximised() const
{
    return m_titleBar && m_titleBar->isMaximized();
}

void FramelessWindow::paintEvent(QPaintEvent *)
{
    const int s = windowShadowWidth();
    const int m = windowFrameMargin();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QLinearGradient brush = bodyBrush(height());
    // Without a compositor the shadow's transparent pixels would show black.
    if (isFrameMaximised() || m_opaque) {
        painter.fillRect(rect(), brush);
        return;
    }
    painter.fillPath(roundedBody(QRectF(s, s, width() - m, height() - m)), brush);
    painter.setBrush(Qt::NoBrush);
    // Rings go outward from inset s and fade: alpha is 128 at i = 0, 73 at 1, 50 at 2 and 5 at 5.
    // From i = 6 on, alpha is negative and the ring is skipped.
    for (int i = 0; i < s; ++i) {
        const int alpha = int(128 - 55 * std::sqrt(double(i)));
        if (alpha < 0)
            continue;
        painter.setPen(QColor(0, 0, 0, alpha));
        const int inset = s - i;
        painter.drawPath(roundedBody(
            QRectF(inset, inset, width() - 2 * inset, height() - 2 * inset)));
    }
}

void FramelessWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (!layout())
        return;
    const int m = isFrameMaximised() ? 0 : windowFrameMargin();
    // The side and bottom margins keep child widgets off the shadow. The top margin stays 0 for
    // the title bar, and a maximised frame has no margins.
    layout()->setContentsMargins(m, 0, m, m);
}

void FramelessWindow::showEvent(QShowEvent *event)
{
    // Checked on every show, so a compositor that started or stopped between shows is noticed.
    m_opaque = !Compositor::composesTranslucency();
    QCoreApplication::postEvent(this, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
    QWidget::showEvent(event);
}

void FramelessWindow::mousePressEvent(QMouseEvent *event)
{
    // Records the pointer's distance from each grabbed edge at the press, and the resize measures
    // later moves against it.
    m_pressed = event->button() == Qt::LeftButton;
    if (!m_pressed)
        return;
    const QPoint position = event->position().toPoint();
    if (m_left)
        m_grabX = position.x();
    if (m_right)
        m_grabX = width() - position.x();
    if (m_bottom)
        m_grabY = height() - position.y();
}

void FramelessWindow::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        m_pressed = false;
}

bool FramelessWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == this && event->type() == QEvent::HoverMove && !isFrameMaximised()) {
        auto *hover = static_cast<QHoverEvent *>(event);
        const QPoint position = hover->position().toPoint();
        if (m_pressed)
            _resizeFromEdges(position, hover->oldPos());
        else
            _updateEdges(position);
    }
    return QWidget::eventFilter(watched, event);
}

void FramelessWindow::_updateEdges(const QPoint &position)
{
    const int s = windowShadowWidth();
    // The left and right zones skip the top 4 pixels, and there is no top zone.
    m_left = qAbs(position.x()) <= s && position.y() > 4;
    m_right = qAbs(position.x() - (width() - 1)) <= s && position.y() > 4;
    m_bottom = qAbs(position.y() - (height() - 1)) <= s;
    if (m_left && m_bottom)
        setCursor(Qt::SizeBDiagCursor);
    else if (m_right && m_bottom)
        setCursor(Qt::SizeFDiagCursor);
    else if (m_left || m_right)
        setCursor(Qt::SizeHorCursor);
    else if (m_bottom)
        setCursor(Qt::SizeVerCursor);
    else
        setCursor(Qt::ArrowCursor);
}

void FramelessWindow::_resizeFromEdges(const QPoint &position, const QPoint &previous)
{
    QRect frame = geometry();
    const int w = width();
    const int h = height();
    if (m_left) {
        int dx = position.x() - previous.x();
        // While the pointer is right of its grab offset, leftward moves first bring it back. With
        // grabX 3, previous x 10 and dx -4, the result is min(0, 3) = 0, so the edge holds.
        if (dx < 0 && m_grabX < previous.x())
            dx = qMin(0, dx + previous.x() - m_grabX);
        // A positive dx shrinks the window, and the shrinking stops at the minimum width.
        if (dx > 0 && w - dx < minimumWidth())
            dx = w - minimumWidth();
        frame.setLeft(frame.left() + dx);
    }
    if (m_right) {
        int dx = position.x() - previous.x();
        // The same rule applies on the right: with w 300, grabX 2, x 290 and dx 5, the result is
        // max(0, 5 - 8) = 0.
        if (dx > 0 && w - position.x() > m_grabX)
            dx = qMax(0, dx - ((w - position.x()) - m_grabX));
        frame.setRight(frame.right() + dx);
    }
    if (m_bottom) {
        int dy = position.y() - previous.y();
        if (dy > 0 && h - position.y() > m_grabY)
            dy = qMax(0, dy - ((h - position.y()) - m_grabY));
        frame.setBottom(frame.bottom() + dy);
    }
    setGeometry(frame);
}
