#pragma once

#include <QString>

// The process-wide memory of the power user: its name, once found, and a
// generation number that grows whenever a user is deleted. A helper that
// keeps the power user's record notes the generation it read it in and
// reads again once the generation has moved, so that a deleted power user
// is not served from any cache. Safe to use from every thread.
class PowerUserNameCache
{
public:
    PowerUserNameCache() = delete;

    // Empty while no power user has been found.
    static QString name();
    static quint64 generation();
    // Keeps the name unless one is kept already or a user was deleted since
    // `readInGeneration` (the name may then be stale); returns the name kept.
    static QString fill(const QString &name, quint64 readInGeneration);
    // A user was deleted: forgets the name when it is that user's, and
    // starts a new generation.
    static void userDeleted(const QString &userName);
};
