/*
 * Streams a download into a QSaveFile and feeds every accepted piece to an MD5 context, counting
 * bytes against a maximum fixed at construction. The order of calls is open(), then append() for
 * each piece, then md5Hex() once, then commit(). A failed open or a short write only sets
 * m_writeFailed: later pieces are still counted and hashed but no longer written, and commit()
 * then refuses.
 */
#include "upgrade/UpgradeDownloadFile.h"

#include <QDebug>
#include <QSaveFile>

UpgradeDownloadFile::UpgradeDownloadFile(qint64 maxBytes)
    : m_maxBytes(maxBytes)
{
    md5Init(&m_md5);
}

// Dropping an uncommitted QSaveFile removes its temporary file.
UpgradeDownloadFile::~UpgradeDownloadFile() = default;

void UpgradeDownloadFile::open(const QString &path)
{
    // Marked as opened even when the path is empty or opening fails, so isOpen() reports that an
    // attempt was made, not that the file can be written.
    m_opened = true;
    if (path.isEmpty()) {
        m_writeFailed = true;
        return;
    }
    m_file = std::make_unique<QSaveFile>(path);
    if (!m_file->open(QIODevice::WriteOnly)
        || !m_file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        qDebug() << "UpgradeDownloadFile::open Can't open file path:" << path
                 << m_file->errorString();
        m_writeFailed = true;
    }
}

bool UpgradeDownloadFile::append(const QByteArray &data)
{
    // The check subtracts instead of adding, so the sum cannot overflow. With a maximum of 100 and
    // 90 bytes taken, an 11-byte piece is refused (11 > 10) and a 10-byte piece is taken.
    if (data.size() > m_maxBytes - m_size) {
        m_overLimit = true;
        return false;
    }
    m_size += data.size();
    md5Update(&m_md5, data.constData(), std::size_t(data.size()));
    // After the first failure nothing more is written, so later data cannot land after a gap in
    // the file.
    if (!m_writeFailed && m_file->write(data) != data.size()) {
        qDebug() << "UpgradeDownloadFile::append write failed:" << m_file->errorString();
        m_writeFailed = true;
    }
    return true;
}

QString UpgradeDownloadFile::md5Hex()
{
    char hex[kMd5HexSize];
    return QString::fromLatin1(md5FinalHex(&m_md5, hex));
}

bool UpgradeDownloadFile::commit()
{
    // m_file is null when open() was given an empty path.
    if (m_writeFailed || !m_file)
        return false;
    if (!m_file->commit()) {
        qDebug() << "UpgradeDownloadFile::commit failed:" << m_file->fileName()
                 << m_file->errorString();
        return false;
    }
    return true;
}
