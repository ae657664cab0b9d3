#pragma once

#include <QByteArray>

#include <memory>

struct z_stream_s;

// gzip compression of a body that is made piece by piece: the pieces,
// compressed one after the other and finished, give the same bytes as
// gzipCompress of the whole body. Only the compressor's window is held,
// never the body.
class GzipStream
{
public:
    // `level` above 9 is 9; below 0 is zlib's default.
    explicit GzipStream(int level = -1);
    ~GzipStream();
    GzipStream(const GzipStream &) = delete;
    GzipStream &operator=(const GzipStream &) = delete;

    // Compresses the next piece and appends what is ready to `output`
    // (often nothing). False when the compressor failed or was finished.
    bool add(const char *data, qsizetype size, QByteArray &output);
    bool add(const QByteArray &piece, QByteArray &output)
    {
        return add(piece.constData(), piece.size(), output);
    }
    // Appends the rest of the stream and its trailer; once only.
    bool finish(QByteArray &output);

private:
    bool _deflate(const char *data, qsizetype size, int flush, QByteArray &output);

    std::unique_ptr<z_stream_s> m_stream;
    bool m_open = false;
};
