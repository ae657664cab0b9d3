/*
 * Builds the hand-over file's path from the public program folder. It writes the JSON through a
 * QSaveFile, which replaces the target only on commit, and it deletes a file left from an earlier
 * run.
 */
#include "app/pages/UpgradeHandOver.h"

#include "common/ConfigHandler.h"

#include <QDebug>
#include <QFile>
#include <QSaveFile>

namespace UpgradeHandOver {

QString filePath()
{
    const QString folder = ConfigHandler::publicAppFolderPath();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/upgrade_info");
}

bool write(const QString &json)
{
    const QString path = filePath();
    if (json.isEmpty() || path.isEmpty())
        return false;
    const QByteArray text = json.toUtf8();
    QSaveFile file(path);
    // Each step runs only if the one before succeeded. A short write never reaches commit, so any
    // earlier file at the path stays as it was.
    const bool written = file.open(QIODevice::WriteOnly)
                         && file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
                         && file.write(text) == text.size() && file.commit();
    if (!written)
        qDebug() << "UpgradeHandOver::write failed" << path << file.errorString();
    return written;
}

bool removeLeftOver()
{
    const QString path = filePath();
    return !path.isEmpty() && QFile::exists(path) && QFile::remove(path);
}

}
