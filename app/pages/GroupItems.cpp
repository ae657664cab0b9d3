/*
 * Adapts a three-column QTableWidget to AbstractGroupItems; the methods that take a row check it,
 * and setText also checks the column, so out-of-range indexes are ignored or read as empty text.
 * Group rows keep their GroupData record in a PrivTableWidgetItem in column 0, which the DN
 * lookups read.
 */
#include "app/pages/GroupItems.h"

#include "app/pages/PrivTableWidgetItem.h"
#include "model/GroupData.h"

#include <QTableWidget>

namespace _devicelistmanager {

GroupItems::GroupItems(QTableWidget *table) : m_table(table) {}

// Valid rows are 0 through rowCount()-1.
bool GroupItems::hasRow(int row) const { return row >= 0 && row < m_table->rowCount(); }

void GroupItems::selectRow(int row)
{
    if (hasRow(row))
        m_table->selectRow(row);
}

int GroupItems::findRowByDN(const QString &dn)
{
    // The search starts at row 1, so row 0 is never matched by DN.
    for (int row = 1; row < m_table->rowCount(); ++row) {
        const auto *item = dynamic_cast<PrivTableWidgetItem *>(m_table->item(row, 0));
        const GroupData *group = item ? GroupData::castDataObj(item->record()) : nullptr;
        if (group && group->value(GroupData::e_DN) == dn)
            return row;
    }
    return -1;
}

int GroupItems::findRow(const pDataObj &group)
{
    const GroupData *data = GroupData::castDataObj(group);
    return findRowByDN(data ? data->value(GroupData::e_DN) : QString(""));
}

int GroupItems::findRowByName(const QString &name)
{
    // Unlike the DN search, row 0 is included here.
    for (int row = 0; row < m_table->rowCount(); ++row) {
        if (text(row, 0) == name)
            return row;
    }
    return -1;
}

QString GroupItems::text(int row, int column)
{
    if (!hasRow(row))
        return QString();
    const QTableWidgetItem *item = m_table->item(row, column);
    return item ? item->text() : QString();
}

void GroupItems::setText(int row, int column, const QString &text)
{
    if (!hasRow(row) || column < 0 || column >= m_table->columnCount())
        return;
    // A missing cell is created rather than skipped.
    if (QTableWidgetItem *item = m_table->item(row, column))
        item->setText(text);
    else
        m_table->setItem(row, column, new QTableWidgetItem(text));
}

int GroupItems::currentRow() { return m_table->currentRow(); }

void GroupItems::removeRow(int row)
{
    if (hasRow(row))
        m_table->removeRow(row);
}

int GroupItems::rowCount() { return m_table->rowCount(); }

void GroupItems::insertGroup(int row, const pDataObj &group)
{
    // A row equal to rowCount() appends; the count cell stays empty until it is set.
    if (row < 0 || row > m_table->rowCount())
        return;
    m_table->insertRow(row);
    const GroupData *data = GroupData::castDataObj(group);
    // A record that is not GroupData still gets a row of empty cells, with no record attached.
    if (!data) {
        m_table->setItem(row, 0, new PrivTableWidgetItem(QString()));
        m_table->setItem(row, 1, new QTableWidgetItem());
        m_table->setItem(row, 2, new QTableWidgetItem());
        return;
    }
    m_table->setItem(row, 0, new PrivTableWidgetItem(data->value(GroupData::e_group_name), group));
    m_table->setItem(row, 1, new QTableWidgetItem());
    m_table->setItem(row, 2, new QTableWidgetItem(data->value(GroupData::e_description)));
}

void GroupItems::clear() { m_table->setRowCount(0); }

void GroupItems::setEnabled(bool enabled)
{
    m_table->setEnabled(enabled);
    // Focus goes to the table on both enabling and disabling.
    m_table->setFocus();
}

}
