#pragma once

#include <QByteArray>

// A reply body made while the client takes it, one piece at a time. The
// listener asks for the next piece on one of its event threads whenever the
// connection can take more, so a piece should be quick to make (tens of
// kilobytes) and the source must not wait for locks other requests hold.
// The listener destroys the source once the body is sent or the connection
// ends, on whichever thread that happens.
class HttpBodySource
{
public:
    enum class Step {
        Piece,  // `piece` holds the next bytes (it may be empty)
        End,    // the body is complete
        Failed  // the body cannot be completed: the connection is cut
    };

    virtual ~HttpBodySource() = default;

    // Replaces `piece` with the next bytes of the body.
    virtual Step next(QByteArray &piece) = 0;
};
