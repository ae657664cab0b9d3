#include "service/SettingsOwnerRecord.h"

#include "service/FolderDescriptor.h"
#include "servicecontrol/SettingsOwnerNotice.h"

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

namespace {
// A user id and a port in decimal, each with a line end.
constexpr qint64 kRecordLimit = 32;
// Readable by all: it names only an account and a port; the programs of
// the account whose settings it replaced read it to say so, and every
// account's programs find the installed service by the port.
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
    const std::optional<SettingsOwnerNotice::Record> recorded = SettingsOwnerNotice::parseRecord(content);
    if (!recorded)
        return _fail(QStringLiteral("%1/%2 holds no user id; remove it, then try again")
                         .arg(m_folder, m_name));
    owner = recorded->owner;
    return true;
}

bool SettingsOwnerRecord::write(uid_t owner, int port)
{
    FolderDescriptor folder;
    if (!_openFolder(folder))
        return false;
    if (!folder.replaceFile(m_name, SettingsOwnerNotice::recordText({owner, port}), kReadable))
        return _fail(folder.errorText());
    return true;
}
