#pragma once

#include "http/HttpBodySource.h"

#include "common/GunzipStream.h"

#include <QByteArray>

#include <deque>
#include <memory>

// A reply body made before it is sent and held gzip-compressed, in pieces.
// A client that takes gzip gets the pieces as they are; for any other
// client they are decompressed on the way, a bounded piece at a time. Each
// compressed piece is let go once handed out.
class CompressedBodySource : public HttpBodySource
{
public:
    // `pieces` hold one gzip member.
    CompressedBodySource(std::deque<QByteArray> pieces, bool gzipClient);

    Step next(QByteArray &piece) override;

private:
    Step _nextPlain(QByteArray &piece);

    std::deque<QByteArray> m_pieces;
    std::unique_ptr<GunzipStream> m_gunzip;
};
