#pragma once

#include "common/Md5.h"

#include <QByteArray>
#include <QString>

#include <memory>

class QSaveFile;

// The installer as it arrives: written piece by piece into a QSaveFile and
// hashed on the way, so it is never held in memory as a whole. Hashing goes
// on when the file cannot be written, so that a write failure can still be
// told apart from a checksum mismatch. Nothing replaces the target before
// commit(); a download that is dropped leaves no file behind.
class UpgradeDownloadFile
{
public:
    // At most maxBytes are taken.
    explicit UpgradeDownloadFile(qint64 maxBytes);
    ~UpgradeDownloadFile();

    // Starts writing towards `path`; with an empty path, or when the file
    // cannot be opened, the data is only hashed and commit() fails.
    void open(const QString &path);
    bool isOpen() const { return m_opened; }
    // False, and nothing of it taken, when the total would pass the maximum.
    bool append(const QByteArray &data);
    // A piece was refused for passing the maximum.
    bool overLimit() const { return m_overLimit; }
    qint64 size() const { return m_size; }
    // Lower-case hex MD5 of everything appended; call once, at the end.
    QString md5Hex();
    // Replaces the target with what was written, readable by its owner only.
    // False when the file could not be opened, a write fell short or the
    // replacement failed.
    bool commit();

private:
    std::unique_ptr<QSaveFile> m_file;
    Md5Context m_md5;
    qint64 m_maxBytes;
    qint64 m_size = 0;
    bool m_opened = false;
    bool m_overLimit = false;
    bool m_writeFailed = false;
};
