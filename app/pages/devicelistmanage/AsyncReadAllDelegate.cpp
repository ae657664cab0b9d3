/*
 * Completes an export once its read finishes: the records become a device list, are encrypted when
 * that was asked for, and are written through QSaveFile, so the old file stays in place until the
 * commit. Each failure is sorted into a kind and reported later, and only while the page still
 * exists.
 */
#include "app/pages/devicelistmanage/AsyncReadAllDelegate.h"

#include "desktop/ToastDelegate.h"
#include "app/pages/devicelistmanage.h"
#include "common/Messages.h"
#include "common/SimpleEnc.h"
#include "common/SingleShotCallback.h"
#include "model/DevListXml.h"

#include <QDebug>
#include <QSaveFile>

namespace _devicelistmanage {

AsyncReadAllDelegate::AsyncReadAllDelegate(devicelistmanage *page, bool encrypt, const QString &fileName)
    : m_page(page), m_encrypt(encrypt), m_fileName(fileName)
{
}

void AsyncReadAllDelegate::onFinished(StorageAccessHelper::AsyncResult *result)
{
    // A non-zero status and missing records both count as a read failure.
    if (result->status != 0 || !result->readRecords()) {
        qDebug() << "AsyncReadAllDelegate load data all error" << result->status;
        reportFailure(ReadFailed);
        return;
    }
    QByteArray content;
    if (dataObjListToDevListXML(*result->readRecords(), content) != 0) {
        qDebug() << "AsyncReadAllDelegate dataObjListToDevListXML error";
        reportFailure(NoDeviceList);
        return;
    }
    if (m_encrypt) {
        content = SimpleEnc::Encrypt(content);
        // An empty encrypted result counts as a write failure, so no empty file is written.
        if (content.isEmpty()) {
            qDebug() << "AsyncReadAllDelegate encrypt error";
            reportFailure(WriteFailed);
            return;
        }
    }
    writeFile(content);
}

void AsyncReadAllDelegate::writeFile(const QByteArray &content)
{
    QSaveFile file(m_fileName);
    // Unbuffered, so that a write that stops short (a full disk, a size
    // limit) shows in its count: a buffered flush passes a partial write
    // as success and the commit would replace the file with a stump.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        qDebug() << "AsyncReadAllDelegate file open error" << file.errorString();
        reportFailure(OpenFailed);
        return;
    }
    if (file.write(content) != content.size()) {
        qDebug() << "AsyncReadAllDelegate file write error" << file.errorString();
        file.cancelWriting();
        reportFailure(WriteFailed);
        return;
    }
    if (!file.commit()) {
        qDebug() << "AsyncReadAllDelegate file write error" << file.errorString();
        reportFailure(WriteFailed);
        return;
    }
    if (m_page)
        m_page->toast()->showMessage(Messages::instance()->text(5), false);
}

void AsyncReadAllDelegate::reportFailure(Failure kind)
{
    // Nothing is shown when the page is already gone; otherwise showFailure runs later with the
    // page and the kind.
    if (m_page)
        SingleShotCallback::schedule(0, &AsyncReadAllDelegate::showFailure, m_page.data(), kind, m_page);
}

void AsyncReadAllDelegate::showFailure(void *page, int kind)
{
    auto *self = static_cast<devicelistmanage *>(page);
    self->toast()->showMessage(Messages::instance()->text(4), true);
    // NoDeviceList has a warning of its own; ReadFailed, WriteFailed and OpenFailed share one.
    self->warn(Messages::instance()->text(kind == NoDeviceList ? 63 : 45));
}

}
