#pragma once

#include <QString>

// Access rights of a group, device or ownership row: read and write bits for
// the owner, for users of at least the owner's class, and for everybody else.
// A negative authority grants nothing.
namespace Authority {
enum Bit {
    OwnerRead = 0x1,
    OwnerWrite = 0x2,
    ClassRead = 0x10,
    ClassWrite = 0x20,
    OtherRead = 0x100,
    OtherWrite = 0x200,
};

// The class that passes every test.
constexpr int kPowerUserClass = 99;

// Bits of a six-letter permission text such as "rwrwr-": each position sets
// its bit when it holds its letter ('r' or 'w'); any other character leaves
// it clear.
int fromPermissionText(const QString &text);

// The authority every new row gets: owner and class read and write, others read.
int defaultAuthority();
}

bool canRead(int authority, int actorClass, const QString &actor, int ownerClass,
             const QString &owner);
bool canWrite(int authority, int actorClass, const QString &actor, int ownerClass,
              const QString &owner);
