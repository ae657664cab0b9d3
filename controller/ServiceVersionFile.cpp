#include "controller/ServiceVersionFile.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

QString ServiceVersionFile::read(const QString &folder)
{
    QFile file(QDir(folder).filePath(QLatin1String(kFileName)));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // A version file is one short line; more than that is not one.
    const QString line = QString::fromUtf8(file.readLine(64)).trimmed();
    static const QRegularExpression version(QStringLiteral("^\\d+(\\.\\d+){0,9}$"));
    return version.match(line).hasMatch() ? line : QString();
}
