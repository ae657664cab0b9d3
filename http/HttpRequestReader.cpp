/*
 * Builds an HttpRequest from libmicrohttpd's callbacks through three calls in order. begin reads
 * method, path, peer, headers and query, and can refuse the request at once. feed counts each body
 * piece against the limit, then appends it or passes it to a multipart post processor. finish
 * closes that parser, stores the last part and decodes a url-encoded body into parameters. The
 * first failure status stays in m_failure, and pieces after it are dropped unparsed.
 */
#include "http/HttpRequestReader.h"

#include <QDebug>
#include <QDir>
#include <QHostAddress>
#include <QList>
#include <QTemporaryFile>

#include <algorithm>
#include <memory>

#include <microhttpd.h>

namespace {
constexpr size_t parserBufferSize = 64 * 1024;

MHD_Result addHeader(void *cls, MHD_ValueKind, const char *key, const char *value)
{
    // A header without a value is stored as empty text; returning MHD_YES keeps the iteration
    // going.
    static_cast<HttpRequest *>(cls)->addHeader(key, value ? value : "");
    return MHD_YES;
}

// Query arguments arrive URL-decoded ("+" a blank) in the order sent, so the
// later of two equal names wins.
MHD_Result addQueryArgument(void *cls, MHD_ValueKind, const char *key, const char *value)
{
    static_cast<HttpRequest *>(cls)->setParameter(key, value ? value : "");
    return MHD_YES;
}

MHD_Result onPart(void *cls, MHD_ValueKind, const char *key, const char *fileName,
                  const char *, const char *, const char *data, uint64_t offset, size_t size)
{
    // No exception may cross into the C library, so a throw and a refusal both become MHD_NO,
    // which stops the post processor.
    try {
        return static_cast<HttpRequestReader *>(cls)->takePart(key, fileName, data, offset, size)
                   ? MHD_YES
                   : MHD_NO;
    } catch (...) {
        return MHD_NO;
    }
}

// How far past its limit a body of unannounced length is still read (and
// thrown away), so that its client gets the 413 once it ends.
constexpr qint64 discardAllowance = 1024 * 1024;

// The framing headers exactly as received, repeats included.
struct Framing
{
    QList<QByteArray> contentLengths;
    bool transferEncoding = false;
};

MHD_Result addFramingHeader(void *cls, MHD_ValueKind, const char *key, const char *value)
{
    auto *framing = static_cast<Framing *>(cls);
    // Lower-cased so the framing headers are found whatever letter case the client used.
    const QByteArray name = QByteArray(key).toLower();
    if (name == "transfer-encoding")
        framing->transferEncoding = true;
    else if (name == "content-length")
        for (const QByteArray &length : QByteArray(value ? value : "").split(','))
            framing->contentLengths << length.trimmed();
    return MHD_YES;
}

// A body's length must be told one way only: a request that gives it twice
// would be read differently by a proxy in front, and what follows the body
// could run as a request of its own.
bool isAmbiguous(MHD_Connection *connection)
{
    Framing framing;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, addFramingHeader, &framing);
    // Transfer-encoding without any length is accepted.
    if (framing.contentLengths.isEmpty())
        return false;
    if (framing.transferEncoding)
        return true;
    // Example: lengths "10" and "10" pass, but "10" and "12" are ambiguous.
    return std::any_of(framing.contentLengths.cbegin(), framing.contentLengths.cend(),
                       [&framing](const QByteArray &length) {
                           return length != framing.contentLengths.first();
                       });
}

QString peerAddress(MHD_Connection *connection)
{
    const MHD_ConnectionInfo *info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr)
        return QString();
    QHostAddress address(info->client_addr);
    return address.toString();
}

QByteArray formDecoded(QByteArray text)
{
    // The plus sign is turned into a blank before percent decoding, so "a+b%2Bc" becomes "a b+c".
    return QByteArray::fromPercentEncoding(text.replace('+', ' '));
}
}

HttpRequestReader::HttpRequestReader(qint64 maxRequestSize, qint64 maxMultiPartSize)
    : m_maxRequestSize(maxRequestSize)
    , m_maxMultiPartSize(maxMultiPartSize)
{
}

HttpRequestReader::~HttpRequestReader()
{
    // The parser is still set here only if finish was not reached or a failure made it skip
    // destroying the parser.
    if (m_parser)
        MHD_destroy_post_processor(m_parser);
}

int HttpRequestReader::begin(MHD_Connection *connection, const char *method, const char *url)
{
    m_request.setMethod(method);
    m_request.setPath(url);
    m_request.setPeerAddress(peerAddress(connection));
    // Checked before headers are copied, so a refused request stores no headers or parameters.
    if (isAmbiguous(connection))
        return 400;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, addHeader, &m_request);
    MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, addQueryArgument, &m_request);

    // Matched by substring on lower-cased text, so a boundary or charset after the type does not
    // matter.
    const QByteArray contentType = m_request.header("content-type").toLower();
    m_multipart = contentType.contains("multipart/form-data");
    m_urlEncoded = contentType.contains("application/x-www-form-urlencoded");
    m_limit = m_multipart ? m_maxMultiPartSize : m_maxRequestSize;

    const QByteArray length = m_request.header("content-length");
    // A length that does not parse gives 0 and passes here; feed still counts the real size.
    if (!length.isEmpty() && length.trimmed().toLongLong() > m_limit)
        return 413;
    return m_multipart ? _beginMultipart(connection) : 0;
}

int HttpRequestReader::_beginMultipart(MHD_Connection *connection)
{
    m_parser = MHD_create_post_processor(connection, parserBufferSize, onPart, this);
    // The library returns null when it cannot set up a parser for this body; that request gets
    // 400.
    return m_parser ? 0 : 400;
}

bool HttpRequestReader::feed(const char *data, size_t size)
{
    // Discarded pieces count too, so the total is every byte received.
    m_received += qint64(size);
    if (m_received > m_limit) {
        m_failure = 413;
        // Example with a 10 MiB limit: the first byte past the limit sets 413. Pieces are still
        // accepted up to 11 MiB so that the client can finish sending. After that, false tells the
        // caller to stop reading.
        return m_received <= m_limit + discardAllowance;
    }
    // After a failure, true keeps reading so the client can finish sending while the piece itself
    // is dropped.
    if (m_failure)
        return true;
    if (!m_parser) {
        m_request.appendBody(QByteArray(data, int(size)));
        return true;
    }
    // A 500 already set by takePart is kept instead of the parser's generic 400.
    if (MHD_post_process(m_parser, data, size) != MHD_YES && !m_failure)
        m_failure = 400;
    return true;
}

int HttpRequestReader::finish()
{
    if (m_parser && !m_failure) {
        // The library's result tells whether the body ended cleanly; after a failure the
        // destructor frees the parser instead.
        const bool complete = MHD_destroy_post_processor(m_parser) == MHD_YES;
        m_parser = nullptr;
        if (!complete && !m_failure)
            m_failure = 400;
    }
    if (m_failure)
        return m_failure;
    // The last part has no following part to end it, so it is stored here.
    _endPart();
    if (m_urlEncoded)
        _parseUrlEncoded(m_request.body());
    return 0;
}

bool HttpRequestReader::takePart(const char *key, const char *fileName, const char *data,
                                 uint64_t offset, size_t size)
{
    const QByteArray name(key ? key : "");
    const bool isFile = fileName != nullptr;
    // A part starts at offset 0; a first piece may be empty, so an empty
    // part of the same field does not count as a new one.
    const bool samePart = !m_partKey.isNull() && name == m_partKey
                          && isFile == m_partIsFile && (offset > 0 || m_partSize == 0);
    // A failed start has already set 500; false makes the parser stop.
    if (!samePart && !_startPart(name, isFile))
        return false;
    m_partSize += qint64(size);
    if (!isFile) {
        m_fieldValue.append(data, int(size));
        return true;
    }
    // A short write fails the request with 500; an empty piece writes nothing.
    if (size > 0 && m_partFile->write(data, qint64(size)) != qint64(size)) {
        qWarning() << "HttpRequestReader: cannot write upload" << m_partFile->fileName()
                   << m_partFile->errorString();
        m_failure = 500;
        return false;
    }
    return true;
}

bool HttpRequestReader::_startPart(const QByteArray &key, bool isFile)
{
    // The previous part is stored first, before the part fields are reset for the new one.
    _endPart();
    m_partKey = key;
    m_partIsFile = isFile;
    m_partSize = 0;
    if (!isFile)
        return true;
    auto file = std::make_unique<QTemporaryFile>(QDir::tempPath()
                                                 + QStringLiteral("/upload-XXXXXX"));
    // Opens the file under a unique name and narrows its permissions to owner read and write;
    // failing at either step is answered 500.
    if (!file->open()
        || !file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        qWarning() << "HttpRequestReader: cannot create an upload file" << file->errorString();
        m_failure = 500;
        return false;
    }
    // The raw pointer stays valid because the request owns the file; _endPart clears the pointer
    // before another part starts.
    m_partFile = file.get();
    m_request.setUploadedFile(key, std::move(file));
    return true;
}

void HttpRequestReader::_endPart()
{
    // A null key means no part is open, so a call then does nothing.
    if (m_partKey.isNull())
        return;
    if (m_partIsFile) {
        m_partFile->flush();
        // Rewound so a handler reads the upload from its start.
        m_partFile->seek(0);
    } else {
        m_request.setParameter(m_partKey, m_fieldValue);
    }
    m_partKey = QByteArray();
    m_fieldValue = QByteArray();
    m_partFile = nullptr;
}

void HttpRequestReader::_parseUrlEncoded(const QByteArray &text)
{
    for (const QByteArray &pair : text.split('&')) {
        // Empty pairs from "a=1&&b=2" or a trailing "&" are skipped.
        if (pair.isEmpty())
            continue;
        const int equals = pair.indexOf('=');
        // Only the first "=" splits, so "a=b=c" gives "a" the value "b=c"; "flag" alone gets an
        // empty value.
        if (equals < 0)
            m_request.setParameter(formDecoded(pair), QByteArray());
        else
            m_request.setParameter(formDecoded(pair.left(equals)),
                                   formDecoded(pair.mid(equals + 1)));
    }
}
