#include "app/pages/AsyncWriteUserDelegate.h"

#include "desktop/ToastDelegate.h"
#include "app/pages/usermanage.h"
#include "common/Messages.h"

#include <QDebug>

namespace _usermanage {

namespace {
constexpr unsigned kSuccess = 5;
constexpr unsigned kSomethingWrong = 45;
constexpr unsigned kBusy = 56;
}

// A failed update reloads the page, so that the table drops the edit that
// did not reach storage. A refused item counts as failed, not as silence.
void AsyncWriteUserDelegate::onFinished(StorageAccessHelper::AsyncResult *result)
{
    const QList<int> *codes = result->writtenResults();
    const int code = codes && !codes->isEmpty() ? codes->first() : -1;
    usermanage *page = usermanage::current();
    if (result->status != 0 || code < 0) {
        qDebug() << "AsyncWriteUserDelegate error" << result->status << code;
        if (!page)
            return;
        page->refreshUserList();
        page->showError(Messages::instance()->text(result->status != 0 ? kBusy : kSomethingWrong));
        return;
    }
    if (page)
        page->showStored(m_written);
    if (code == 1 || code == 2) {
        qDebug() << "AsyncWriteUserDelegate write user replace occurs";
        if (page && page->toast())
            page->toast()->showMessage(Messages::instance()->text(kSuccess), false);
    }
}

}
