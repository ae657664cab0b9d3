/*
 * Declares the AbstractGroupItems implementation over one QTableWidget; every override works on
 * that table, and the private hasRow check guards the ones that take a row.
 */
#pragma once

#include "app/pages/AbstractGroupItems.h"

class QTableWidget;

namespace _devicelistmanager {

// The group-table adapter over the page's three-column group table
// (name, device count, description).
class GroupItems : public AbstractGroupItems
{
public:
    explicit GroupItems(QTableWidget *table);

    void selectRow(int row) override;
    int findRowByDN(const QString &dn) override;
    int findRow(const pDataObj &group) override;
    int findRowByName(const QString &name) override;
    QString text(int row, int column) override;
    void setText(int row, int column, const QString &text) override;
    int currentRow() override;
    void removeRow(int row) override;
    int rowCount() override;
    void insertGroup(int row, const pDataObj &group) override;
    void clear() override;
    void setEnabled(bool enabled) override;

private:
    // True for 0 <= row < rowCount(); selectRow, text, setText and removeRow return early
    // otherwise.
    bool hasRow(int row) const;

    QTableWidget *m_table;
};

}
