#include "app/pages/MultiButtonDelegate.h"

#include "app/pages/usermanage.h"

namespace _usermanage {

// A reload while the dialog runs deletes this delegate with its row, so
// the action runs on copies of the members.
void MultiButtonDelegate::onAction(int action)
{
    const pDataObj record = m_record;
    const QPointer<usermanage> page = m_page;
    if (!page)
        return;
    if (action == 0)
        page->editUser(record);
    else if (action == 1)
        page->editAccess(record);
}

}
