#include "upgrade/UpgradeLauncher.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QThread>
#include <QUrl>

UpgradeLauncher::~UpgradeLauncher() = default;

bool DesktopUpgradeLauncher::openLocalFile(const QString &absolutePath)
{
    const QUrl url = QUrl::fromLocalFile(absolutePath);
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread())
        return QDesktopServices::openUrl(url);
    bool opened = false;
    QMetaObject::invokeMethod(
        app, [&opened, &url] { opened = QDesktopServices::openUrl(url); },
        Qt::BlockingQueuedConnection);
    return opened;
}
