#pragma once

#include <QList>
#include <QStringList>

// One search step of a directory session.
struct LdapQuery
{
    enum Kind {
        // Subtree search under the base DN for the account.
        UserSearch = 0,
        // One base search per group DN the user search returned in memberOf.
        MemberOfSearch = 1,
    };

    int kind = UserSearch;
    // The attributes to return.
    QStringList attributes;
};

using LdapQueryList = QList<LdapQuery>;
