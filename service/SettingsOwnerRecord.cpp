#include "service/SettingsOwnerRecord.h"

#include "service/FolderDescriptor.h"

#include <QFile>
#include <QFileInfo>

#include <limits>

#include <sys/stat.h>
#include <unistd.h>

namespace {
// A user id in decimal, with a line end.
constexpr qint64 kRecordLimit = 32;
// Readable by all: it names only an account, and the programs of the
// account whose settings it replaced read it to say so.
constexpr mode_t kReadable = 0644;
}

SettingsOwnerRecord::SettingsOwnerRecord(const QString &folder, const QString &name)
    : m_folder(folder), m_name(name)
{}

bool SettingsOwnerRecord::_fail(const QString &text)
{
    m_error = text;
    return false;
}

// Only a folder of ours that nobody else can change holds a record.
bool SettingsOwnerRecord::_openFolder(FolderDescriptor &folder)
{
    struct stat status;
    if (::lstat(QFile::encodeName(m_folder).constData(), &status) != 0 || !S_ISDIR(status.st_mode)
        || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0
        || !folder.open(m_folder, qint64(::geteuid())))
        return _fail(
            QStringLiteral("%1 must be a folder of this account that nobody else can change; "
                           "mend it, then try again")
                .arg(m_folder));
    return true;
}

bool SettingsOwnerRecord::read(std::optional<uid_t> &owner)
{
    owner.reset();
    // No folder yet: nothing was ever copied.
    if (!QFileInfo::exists(m_folder))
        return true;
    FolderDescriptor folder;
    if (!_openFolder(folder))
        return false;
    bool missing = false;
    const OpenFile record = folder.openFile(m_name, {kRecordLimit, qint64(::geteuid())}, &missing);
    if (missing)
        return true;
    QByteArray content;
    if (!record.isOpen() || !folder.read(record, content))
        return _fail(folder.errorText());
    bool ok = false;
    const qulonglong id = content.trimmed().toULongLong(&ok, 10);
    if (!ok || id >= std::numeric_limits<uid_t>::max())
        return _fail(QStringLiteral("%1/%2 holds no user id; remove it, then try again")
                         .arg(m_folder, m_name));
    owner = uid_t(id);
    return true;
}

bool SettingsOwnerRecord::write(uid_t owner)
{
    FolderDescriptor folder;
    if (!_openFolder(folder))
        return false;
    if (!folder.replaceFile(m_name, QByteArray::number(owner) + '\n', kReadable))
        return _fail(folder.errorText());
    return true;
}
