/*
 * Turns permission text into authority bits and decides read and write access for an actor against
 * a row's owner. fromPermissionText matches the text position by position against a fixed
 * six-entry table. canRead and canWrite differ only in the three bits they pass to one shared
 * test, which tries the power-user class first, then ownership, then class, then everybody.
 */
#include "storage/Authority.h"

#include <iterator>

namespace {
struct PermissionLetter
{
    QChar letter;
    int bit;
};

// Entry i pairs with position i of the text: owner pair, class pair, other pair, so "rwrwr-" sets
// every bit but OtherWrite.
const PermissionLetter kPermissionLetters[] = {
    {QLatin1Char('r'), Authority::OwnerRead}, {QLatin1Char('w'), Authority::OwnerWrite},
    {QLatin1Char('r'), Authority::ClassRead}, {QLatin1Char('w'), Authority::ClassWrite},
    {QLatin1Char('r'), Authority::OtherRead}, {QLatin1Char('w'), Authority::OtherWrite},
};

bool isGranted(int authority, int ownerBit, int classBit, int otherBit, int actorClass,
               const QString &actor, int ownerClass, const QString &owner)
{
    // This comes before the power-user test, so a negative authority refuses even the power user.
    if (authority < 0)
        return false;
    if (actorClass == Authority::kPowerUserClass)
        return true;
    if ((authority & ownerBit) && actor == owner)
        return true;
    // Passes when the actor's class number is at most the owner's: actor class 2 against owner
    // class 3 passes, 3 against 2 does not.
    if ((authority & classBit) && actorClass <= ownerClass)
        return true;
    return authority & otherBit;
}
}

int Authority::fromPermissionText(const QString &text)
{
    int authority = 0;
    // Characters past the sixth are ignored, and a shorter text leaves its missing positions
    // clear.
    const int length = qMin(int(text.size()), int(std::size(kPermissionLetters)));
    for (int i = 0; i < length; ++i) {
        if (text.at(i) == kPermissionLetters[i].letter)
            authority |= kPermissionLetters[i].bit;
    }
    return authority;
}

int Authority::defaultAuthority()
{
    return fromPermissionText(QStringLiteral("rwrwr-"));
}

bool canRead(int authority, int actorClass, const QString &actor, int ownerClass,
             const QString &owner)
{
    return isGranted(authority, Authority::OwnerRead, Authority::ClassRead, Authority::OtherRead,
                     actorClass, actor, ownerClass, owner);
}

bool canWrite(int authority, int actorClass, const QString &actor, int ownerClass,
              const QString &owner)
{
    return isGranted(authority, Authority::OwnerWrite, Authority::ClassWrite,
                     Authority::OtherWrite, actorClass, actor, ownerClass, owner);
}
