/*
 * Streams a multipart/form-data body one part at a time, each part being a header followed by the
 * bytes of an open file or an in-memory array. The constructor opens every file, builds every
 * header and sums the full body length into m_total up front. Each read call writes at most one
 * part's remaining payload, up to maxLength. The part's header is added on that part's first call,
 * and the closing delimiter on the call that finishes the last part.
 */
#include "restclient/MultipartDataReader.h"

#include <QDebug>

#include <algorithm>
#include <cstring>

namespace {
const QByteArray crlf("\r\n");

// A quote, CR or LF inside a quoted header value would end the value or the
// header line early; they are percent-escaped as browsers do for form data.
QByteArray quotedValue(const QString &text)
{
    QByteArray value = text.toUtf8();
    // For example, the name a"b becomes "a%22b" in quotes.
    value.replace('"', "%22").replace('\r', "%0D").replace('\n', "%0A");
    return '"' + value + '"';
}
}

MultipartDataReader::MultipartDataReader(const QList<MultipartPart> &parts,
                                         const QByteArray &boundary)
{
    for (const MultipartPart &part : parts) {
        // A part that fails to open is left out and marks the reader invalid; the remaining parts
        // are still added.
        if (!_addPart(part, boundary))
            m_valid = false;
    }
    m_closing = closingDelimiter(boundary);
    // The closing delimiter counts toward the total length.
    m_total += m_closing.size();
}

MultipartDataReader::~MultipartDataReader() = default;

QByteArray MultipartDataReader::partHeader(const QByteArray &boundary, const QString &name,
                                           const QString &fileName)
{
    // The header begins with CRLF, so the first delimiter also has one in front. With boundary
    // XYZ, the header starts with CRLF "--XYZ" CRLF.
    return crlf + "--" + boundary + crlf + "Content-Disposition: form-data; name="
           + quotedValue(name) + "; filename=" + quotedValue(fileName) + crlf
           + "Content-Type: application/octet-stream" + crlf + crlf;
}

QByteArray MultipartDataReader::closingDelimiter(const QByteArray &boundary)
{
    return crlf + "--" + boundary + "--" + crlf;
}

bool MultipartDataReader::_addPart(const MultipartPart &part, const QByteArray &boundary)
{
    Entry entry;
    if (part.isFile) {
        entry.file = std::make_unique<QFile>(part.file.filePath());
        if (!entry.file->open(QIODevice::ReadOnly)) {
            qDebug() << "MultipartDataReader::_addPart cannot open" << part.file.filePath();
            return false;
        }
        entry.header = partHeader(boundary, part.name, part.file.fileName());
        // The file size at open time is what the total and the Content-Length promise.
        entry.payloadLeft = entry.file->size();
    } else {
        entry.data = std::make_unique<ArrayDataReader>(part.data);
        // A data part named "cfg" gets the filename "cfg_data".
        entry.header = partHeader(boundary, part.name, part.name + QStringLiteral("_data"));
        entry.payloadLeft = part.data.size();
    }
    m_total += entry.header.size() + entry.payloadLeft;
    m_longestHeader = std::max(m_longestHeader, int(entry.header.size()));
    m_entries.push_back(std::move(entry));
    return true;
}

int MultipartDataReader::read(int maxLength, char *buffer)
{
    if (!buffer)
        return -1;
    // Once the closing delimiter has been written, reads return 0.
    if (m_done)
        return 0;

    int written = 0;
    // Finished parts are skipped, so each call works on the first part not yet drained.
    auto entry = std::find_if(m_entries.begin(), m_entries.end(),
                              [](const Entry &e) { return !e.finished; });
    if (entry != m_entries.end()) {
        if (!entry->headerSent) {
            std::memcpy(buffer, entry->header.constData(), size_t(entry->header.size()));
            written += int(entry->header.size());
            entry->headerSent = true;
        }
        if (entry->payloadLeft > 0) {
            const int count = _readPayload(*entry, maxLength, buffer + written);
            if (count < 0)
                return -1;
            written += count;
        }
        // A part with an empty payload finishes on the call that sends its header.
        entry->finished = entry->payloadLeft == 0;
    }
    // all_of is also true for an empty list, so with no parts the first call writes only the
    // closing delimiter.
    if (std::all_of(m_entries.begin(), m_entries.end(), [](const Entry &e) { return e.finished; })) {
        std::memcpy(buffer + written, m_closing.constData(), size_t(m_closing.size()));
        written += int(m_closing.size());
        m_done = true;
    }
    m_position += written;
    return written;
}

// Never hands out more than the part announced, and fails when a file ends
// before its announced size: the Content-Length already went out.
int MultipartDataReader::_readPayload(Entry &entry, int maxLength, char *buffer)
{
    // A negative maxLength counts as 0. With maxLength 4096 and 1000 bytes left, 1000 are read.
    const qint64 wanted = std::min<qint64>(std::max(maxLength, 0), entry.payloadLeft);
    if (wanted == 0)
        return 0;
    qint64 count;
    if (entry.data) {
        count = entry.data->read(int(wanted), buffer);
    } else {
        count = entry.file->read(buffer, wanted);
        // A file read returning 0 bytes while payload is still owed is treated as an error.
        if (count <= 0) {
            qDebug() << "MultipartDataReader::read file ended early" << entry.file->fileName();
            return -1;
        }
    }
    if (count < 0)
        return -1;
    entry.payloadLeft -= count;
    return int(count);
}
