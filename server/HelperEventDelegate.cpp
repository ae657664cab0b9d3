/*
 * Builds and tests the data-kind bitmasks that delegates use to choose the written events they
 * receive.
 */
#include "server/HelperEventDelegate.h"

namespace {
int kindBit(int kind)
{
    static const int bits[] = {0x1, 0x2, 0x4, 0x8, 0x7fffffff};
    return kind >= 0 && kind <= 4 ? bits[kind] : 0;
}
}

int addDataTypeToMask(int kind, int mask)
{
    return mask | kindBit(kind);
}

bool maskHasDataType(int mask, int kind)
{
    const int bit = kindBit(kind);
    return bit != 0 && (mask & bit) == bit;
}
