#pragma once

#include "http/HttpBodySource.h"

#include "common/GunzipStream.h"
#include "server/api/PlainBodyBudget.h"

#include <QByteArray>

#include <deque>
#include <memory>

// A reply body made before it is sent, held in pieces: plain pieces first,
// then the rest as one gzip member in compressed pieces. A client that
// takes gzip gets the compressed pieces only (there are no plain ones);
// any other client gets the plain pieces as they are and the compressed
// ones decompressed on the way, a bounded piece at a time. Each piece is
// let go once handed out.
class HeldBodySource : public HttpBodySource
{
public:
    // `compressed` holds one gzip member, or nothing when the plain pieces
    // are the whole body.
    HeldBodySource(PlainBodyBudget::Pieces plain, std::deque<QByteArray> compressed,
                   bool gzipClient);

    Step next(QByteArray &piece) override;

private:
    Step _nextDecompressed(QByteArray &piece);

    PlainBodyBudget::Pieces m_plain;
    std::deque<QByteArray> m_compressed;
    std::unique_ptr<GunzipStream> m_gunzip;
};
