#pragma once

#include <QString>

#include <optional>

#include <sys/types.h>

class FolderDescriptor;

// Whose public settings the system scope holds: the account whose copy of
// its public ini root made last (-copy-ini, -setup, -apply). A controller
// started by another account then leaves them as they are. Root keeps the
// record in the system root (the folder that holds System32), which is
// root's and which no other account can write, as the account's user id
// in a file of root's that every account may read (it names only an
// account and the port the settings give the service: SettingsOwnerNotice
// tells the other accounts' programs from it); root reads it without
// following a link, and only from a small regular file of root's.
class SettingsOwnerRecord
{
public:
    // The record `name` in root's folder `folder`, which a copy makes.
    SettingsOwnerRecord(const QString &folder, const QString &name);

    // The recorded account, none when nothing is recorded yet; false, with
    // errorText(), when something is there that is no such record.
    bool read(std::optional<uid_t> &owner);
    // Records `owner` and the service's `port` (0: not known), written
    // beside the record and renamed into place.
    bool write(uid_t owner, int port);
    QString errorText() const { return m_error; }

private:
    bool _openFolder(FolderDescriptor &folder);
    bool _fail(const QString &text);

    QString m_folder;
    QString m_name;
    QString m_error;
};
