#pragma once

#include "model/DataObj.h"

#include <QString>

namespace _devicelistmanager {

// The device-list page's view of its group table. Row 0 is "All Devices"
// and holds no record; every further row holds one group record in column 0.
class AbstractGroupItems
{
public:
    virtual ~AbstractGroupItems() = default;

    // Selects the row when it exists.
    virtual void selectRow(int row) = 0;
    // First row holding a group of that DN, else -1; row 0 never matches.
    virtual int findRowByDN(const QString &dn) = 0;
    virtual int findRow(const pDataObj &group) = 0;
    // First row whose column-0 text is name, else -1; row 0 takes part.
    virtual int findRowByName(const QString &name) = 0;
    // Empty for a cell out of range.
    virtual QString text(int row, int column) = 0;
    // Ignored for a row out of range.
    virtual void setText(int row, int column, const QString &text) = 0;
    // -1 when none.
    virtual int currentRow() = 0;
    virtual void removeRow(int row) = 0;
    virtual int rowCount() = 0;
    // Inserts a row at 0 <= row <= rowCount(): the group's name, an empty
    // count and its description; three empty cells without a group.
    virtual void insertGroup(int row, const pDataObj &group) = 0;
    virtual void clear() = 0;
    // Enables or disables the table, then gives it the keyboard focus.
    virtual void setEnabled(bool enabled) = 0;
};

}
