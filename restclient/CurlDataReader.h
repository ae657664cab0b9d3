#pragma once

#include <QtGlobal>

// A request body source, read piece by piece on the transport thread.
class CurlDataReader
{
public:
    virtual ~CurlDataReader() = default;

    // Copies at most maxLength body bytes into buffer, plus up to overhead()
    // framing bytes for readers that add them. Returns the number of bytes
    // written, 0 at the end of the body, -1 without a buffer or on a failure.
    virtual int read(int maxLength, char *buffer) = 0;
    virtual qint64 size() const = 0;
    virtual qint64 remaining() const = 0;
    // Room a single read may need beyond maxLength.
    virtual int overhead() const { return 0; }
};
