#pragma once

#include <QByteArray>
#include <QString>

// What this account last copied of its public ini into the system scope:
// the SHA-256 of the copied ini's bytes, kept beside the ini in a file only
// the account can read (the ini holds the passwords; its digest is all
// that is kept). The controller records it after each copy and keeps Apply
// on while the ini differs from it; the management program names an ini
// changed since its copy as the cause of a refused private user.
class CopiedSettingsDigest
{
public:
    // `iniPath`: the account's public ini.
    explicit CopiedSettingsDigest(const QString &iniPath);

    // The digest of the ini as it is now; empty when it cannot be read.
    QByteArray current() const;
    // Records `digest` as copied; false when it cannot be written.
    bool record(const QByteArray &digest) const;
    // The digest recorded; empty when none is.
    QByteArray recorded() const;
    // A copy was recorded and the ini differs from it now.
    bool changedSinceCopy() const;

private:
    QString m_iniPath;
};
