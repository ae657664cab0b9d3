#pragma once

#include "storageaccess/DataStorageAccess.h"

class DataObjSink;
class LocalStorage;

// The front end over this process's own database. The first front end (or
// setDatabasePath call) fixes the database path for the life of the process.
class LocalStorageAccess : public DataStorageAccess
{
public:
    // Takes the configured database path unless one is set already, makes
    // sure the engine exists, and starts with a fresh local context.
    LocalStorageAccess();

    // Where the records of the reads of all data go from now on instead of
    // into the context's read results (the sink is not owned); null: into
    // the results again.
    void setRecordSink(DataObjSink *sink);

    // Sets the process-wide database path unless one is set already; the engine.
    static LocalStorage *setDatabasePath(const QString &path);
};
