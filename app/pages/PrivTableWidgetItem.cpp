/*
 * Stores the given record beside the cell text for later lookup.
 */
#include "app/pages/PrivTableWidgetItem.h"

namespace _devicelistmanager {

PrivTableWidgetItem::PrivTableWidgetItem(const QString &text, const pDataObj &record)
    : QTableWidgetItem(text), m_record(record)
{
}

}
