#include "desktop/FileChoice.h"

#include "desktop/DialogSeam.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace {

QString &lastFolder()
{
    static QString folder;
    return folder;
}

QString remembered(const QString &chosen)
{
    if (!chosen.isEmpty())
        lastFolder() = QFileInfo(chosen).absolutePath();
    return chosen;
}

// The folder of the last choice, else the user's documents.
QString startFolder()
{
    if (!lastFolder().isEmpty())
        return lastFolder();
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

}

void FileChoice::forgetLastFolder()
{
    lastFolder().clear();
}

QString FileChoice::open(QWidget *parent, const QString &caption, const QString &filter)
{
    return remembered(DialogSeam::current().openFileName(parent, caption, startFolder(), filter));
}

QString FileChoice::save(QWidget *parent, const QString &caption, const QString &filter)
{
    return remembered(DialogSeam::current().saveFileName(parent, caption, startFolder(), filter));
}
