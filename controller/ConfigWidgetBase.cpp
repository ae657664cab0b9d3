/*
 * The default hooks accept every value and ignore changes; setValue consults both around storing a
 * text.
 */
#include "controller/ConfigWidgetBase.h"

ConfigWidgetBase::ConfigWidgetBase(QWidget *parent) : QWidget(parent) {}

bool ConfigWidgetBase::validate(int, const QString &, const QString &) { return true; }

void ConfigWidgetBase::notifyChanged(int, const QString &) {}

void ConfigWidgetBase::setValue(int key, const QString &text)
{
    const QString old = m_values.value(key);
    if (!validate(key, old, text))
        return;
    m_values.insert(key, text);
    // An unset key reads as empty, so a first empty text is stored without notice.
    if (text != old)
        notifyChanged(key, text);
}
