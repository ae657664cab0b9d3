#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <atomic>
#include <deque>

// Bounds the bytes of plain (not compressed) reply bodies that the service
// holds at once: made, and not yet taken by their clients. Within the
// bound a client that does not take gzip is sent the XML as it was
// written; past it, the rest of a body is kept gzip-compressed (a tenth of
// the size) and decompressed on the way out, so many clients reading large
// replies at once never hold their plain bodies all together.
class PlainBodyBudget
{
public:
    explicit PlainBodyBudget(qsizetype limit) : m_limit(limit) {}

    // The budget of the service's data paths.
    static PlainBodyBudget &instance();

    qsizetype held() const { return m_held.load(); }

    // Plain pieces of one body held within a budget, in order. The bytes of
    // each piece go back to the budget once it is taken out, and those of
    // all pieces still held when the holder ends.
    class Pieces
    {
    public:
        explicit Pieces(PlainBodyBudget &budget) : m_budget(&budget) {}
        ~Pieces();
        Pieces(Pieces &&other) noexcept;
        Pieces &operator=(Pieces &&other) = delete;
        Pieces(const Pieces &) = delete;
        Pieces &operator=(const Pieces &) = delete;

        // Moves the piece in when the budget has room for it; false, the
        // piece left as it was, when not.
        bool tryAdd(QByteArray &piece);
        bool isEmpty() const { return m_pieces.empty(); }
        QByteArray takeFirst();

    private:
        PlainBodyBudget *m_budget;
        std::deque<QByteArray> m_pieces;
    };

private:
    bool _take(qsizetype bytes);
    void _giveBack(qsizetype bytes) { m_held.fetch_sub(bytes); }

    const qsizetype m_limit;
    std::atomic<qsizetype> m_held {0};
};
