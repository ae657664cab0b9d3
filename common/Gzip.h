#pragma once

#include <QByteArray>

// gzip (not zlib, not raw deflate) compression of whole byte arrays, the
// "gzip" content encoding of the REST bodies. Both clear `output` first and
// leave it unusable when they return false.

// `level` above 9 is 9; below 0 is zlib's default.
bool gzipCompress(const QByteArray &input, QByteArray &output, int level = -1);

// Fails on anything but one complete gzip member (bytes after its end are
// ignored) and, when maxOutput is not negative, as soon as the output would
// grow past maxOutput bytes; `tooLarge`, when given, tells that last case
// apart from a broken stream.
bool gzipDecompress(const QByteArray &input, QByteArray &output, qint64 maxOutput = -1,
                    bool *tooLarge = nullptr);
