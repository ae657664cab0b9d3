#include "server/api/PlainBodyBudget.h"

#include <utility>

namespace {
// A dozen plain replies of 10,000 devices (more than are made at a time,
// one per core), or one of 100,000: compressing the part of a reply past
// the budget and decompressing it on the way out takes about half as long
// as writing it.
constexpr qsizetype kServiceLimit = 48 * 1024 * 1024;
}

PlainBodyBudget &PlainBodyBudget::instance()
{
    static PlainBodyBudget budget(kServiceLimit);
    return budget;
}

bool PlainBodyBudget::_take(qsizetype bytes)
{
    qsizetype held = m_held.load();
    do {
        if (held + bytes > m_limit)
            return false;
    } while (!m_held.compare_exchange_weak(held, held + bytes));
    return true;
}

PlainBodyBudget::Pieces::~Pieces()
{
    while (!isEmpty())
        takeFirst();
}

PlainBodyBudget::Pieces::Pieces(Pieces &&other) noexcept
    : m_budget(other.m_budget), m_pieces(std::exchange(other.m_pieces, {}))
{
}

bool PlainBodyBudget::Pieces::tryAdd(QByteArray &piece)
{
    // What the piece holds in memory, which it keeps while it is held.
    if (!m_budget->_take(piece.capacity()))
        return false;
    m_pieces.push_back(std::exchange(piece, QByteArray()));
    return true;
}

QByteArray PlainBodyBudget::Pieces::takeFirst()
{
    QByteArray piece = std::move(m_pieces.front());
    m_pieces.pop_front();
    m_budget->_giveBack(piece.capacity());
    return piece;
}
