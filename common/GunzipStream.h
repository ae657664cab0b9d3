#pragma once

#include <QByteArray>

#include <memory>

struct z_stream_s;

// Decompression of one gzip member that arrives piece by piece, handed out
// a bounded number of bytes at a time: neither the whole stream nor its
// whole output is held.
class GunzipStream
{
public:
    GunzipStream();
    ~GunzipStream();
    GunzipStream(const GunzipStream &) = delete;
    GunzipStream &operator=(const GunzipStream &) = delete;

    // Takes the next compressed piece (shared, not copied); only when
    // needsInput().
    void setInput(const QByteArray &piece);
    // Every byte given has been taken and the member has not ended.
    bool needsInput() const;
    // The member's end (and its checksum) has been read.
    bool atEnd() const { return m_ended; }

    // Appends at most `max` decompressed bytes to `out` (none when input is
    // needed). False when the stream is broken.
    bool read(QByteArray &out, qsizetype max);

private:
    std::unique_ptr<z_stream_s> m_stream;
    QByteArray m_input;
    bool m_open = false;
    bool m_outputPending = false;
    bool m_ended = false;
};
