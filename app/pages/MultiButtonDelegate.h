#pragma once

#include "desktop/multibuttonwidget.h"
#include "model/DataObj.h"

#include <QPointer>

class usermanage;

namespace _usermanage {

// The buttons of a user row: 0 edits the account, 1 its data access.
class MultiButtonDelegate : public multibuttonwidget::ActionsItemDelegate
{
public:
    MultiButtonDelegate(const pDataObj &record, usermanage *page) : m_record(record), m_page(page) {}
    void onAction(int action) override;

private:
    pDataObj m_record;
    QPointer<usermanage> m_page;
};

}
