/*
 * Defines the storage logging category; info and above are on by default.
 */
#include "storage/StorageLog.h"

Q_LOGGING_CATEGORY(lcStorage, "pylo.storage", QtInfoMsg)
