#pragma once

#include "server/StorageAccessHelper.h"

#include <QPointer>

class devicelistmanage;

namespace _devicelistmanage {

// Completion of an export's read: writes the shared groups and devices as
// a device list of version "1.0" to the chosen file, replacing it only
// once the whole content is written.
class AsyncReadAllDelegate : public StorageAccessHelper::AsyncResult::FinishedDelegate
{
public:
    // Why an export failed; each kind has its warning.
    enum Failure { ReadFailed = 0, NoDeviceList = 1, WriteFailed = 2, OpenFailed = 3 };

    // `encrypt`: the "Encryption" choice at the moment the export was asked for.
    AsyncReadAllDelegate(devicelistmanage *page, bool encrypt, const QString &fileName);
    void onFinished(StorageAccessHelper::AsyncResult *result) override;

private:
    // The page's "Fail" and its warning, on the next turn of the event loop.
    void reportFailure(Failure kind);
    static void showFailure(void *page, int kind);
    // Writes the whole content or leaves the file as it was.
    void writeFile(const QByteArray &content);

    QPointer<devicelistmanage> m_page;
    bool m_encrypt;
    QString m_fileName;
};

}
