#pragma once

#include "desktop/ListMenuButton.h"

#include <QStringList>

// A menu layout of plain entries: one action per text, in list order.
class SimpleLayout : public ListMenuButton::CustomLayout
{
public:
    SimpleLayout() = default;
    explicit SimpleLayout(const QStringList &entries) : m_entries(entries) {}

    void setEntries(const QStringList &entries) { m_entries = entries; }
    QStringList entries() const { return m_entries; }

    void setupMenu(QMenu *menu) override;

private:
    QStringList m_entries;
};
