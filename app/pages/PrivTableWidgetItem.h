#pragma once

#include "model/DataObj.h"

#include <QTableWidgetItem>

namespace _devicelistmanager {

// A table cell that keeps the record its row stands for.
class PrivTableWidgetItem : public QTableWidgetItem
{
public:
    explicit PrivTableWidgetItem(const QString &text, const pDataObj &record = pDataObj());

    pDataObj record() const { return m_record; }

private:
    pDataObj m_record;
};

}
