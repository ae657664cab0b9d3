#include "desktop/ToastDelegate.h"

#include <QLabel>

namespace {
const char kInfoStyle[] = "QLabel{color: blue;}";
const char kErrorStyle[] = "QLabel{color: red;}";
}

ToastDelegate::ToastDelegate(QLabel *label) : m_label(label)
{
    timer.setSingleShot(true);
    if (m_label)
        m_label->setStyleSheet(QLatin1String(kInfoStyle));
}

void ToastDelegate::showMessage(const QString &text, bool isError)
{
    if (!m_label)
        return;
    m_label->setText(text);
    if (isError != m_errorStyle) {
        m_label->setStyleSheet(QLatin1String(isError ? kErrorStyle : kInfoStyle));
        m_errorStyle = isError;
    }
    count = 1;
    timer.start(kShowMs);
}

void ToastDelegate::onTimeout()
{
    if (m_label)
        m_label->clear();
}
