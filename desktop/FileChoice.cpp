#include "desktop/FileChoice.h"

#include "desktop/DialogSeam.h"

#include <QDir>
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

// The folder of the last choice, else the user's documents, else the home
// folder: the first that is there. A dialog given a folder that is not there
// opens in its parent with the folder's name as the file name.
QString startFolder()
{
    for (const QString &folder :
         {lastFolder(), QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation)}) {
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            return folder;
    }
    return QDir::homePath();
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
