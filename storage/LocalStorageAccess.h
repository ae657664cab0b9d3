#pragma once

#include "storageaccess/DataStorageAccess.h"

class LocalStorage;

// The front end over this process's own database. The first front end (or
// setDatabasePath call) fixes the database path for the life of the process.
class LocalStorageAccess : public DataStorageAccess
{
public:
    // Takes the configured database path unless one is set already, makes
    // sure the engine exists, and starts with a fresh local context.
    LocalStorageAccess();

    // Sets the process-wide database path unless one is set already; the engine.
    static LocalStorage *setDatabasePath(const QString &path);
};
