/*
 * Builds operation descriptors from a kind, a Latin-1 name and an access mode, and compares them
 * by kind and name.
 */
#include "server/StorageAccessOpt.h"

StorageAccessOpt::StorageAccessOpt(qint32 kind, const char *name, qint32 access)
    : kind(kind), name(QString::fromLatin1(name)), access(access)
{
}

bool StorageAccessOpt::isEqual(const StorageAccessOpt &other) const
{
    return kind == other.kind && name == other.name;
}
