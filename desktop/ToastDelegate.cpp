/*
 * Shows status messages on a label and clears them through the inherited single-shot timer.
 * showMessage restarts the countdown, showLasting stops it again, and onTimeout or clear empties
 * the label. The label is held by a guarded pointer, so once it has been deleted every call leaves
 * it alone.
 */
#include "desktop/ToastDelegate.h"

#include "desktop/DesktopPalette.h"

#include <QLabel>

ToastDelegate::ToastDelegate(QLabel *label) : m_label(label)
{
    timer.setSingleShot(true);
    if (!m_label)
        return;
    m_label->setStyleSheet(DesktopPalette::statusStyle(false));
    // A status may name what a file holds (an import's groups and devices).
    m_label->setTextFormat(Qt::PlainText);
}

void ToastDelegate::showMessage(const QString &text, bool isError)
{
    if (!m_label)
        return;
    m_label->setText(text);
    // The style sheet is replaced only when the message kind changes, so a run of messages of the
    // same kind keeps the current sheet.
    if (isError != m_errorStyle) {
        m_label->setStyleSheet(DesktopPalette::statusStyle(isError));
        m_errorStyle = isError;
    }
    count = 1;
    timer.start(kShowMs);
}

void ToastDelegate::showLasting(const QString &text, bool isError)
{
    showMessage(text, isError);
    // showMessage has just started the countdown, so stopping it here keeps the text until another
    // message or clear().
    timer.stop();
}

void ToastDelegate::clear()
{
    timer.stop();
    // onTimeout is called directly so the label empties at once instead of waiting for the
    // countdown.
    onTimeout();
}

void ToastDelegate::onTimeout()
{
    if (m_label)
        m_label->clear();
}
