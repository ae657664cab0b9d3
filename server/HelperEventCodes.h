#pragma once

// The codes of storage events (the event argument of every event).
namespace HelperEventCode {
enum Code {
    // Written events of items.
    Created = 0,        // "CU" or "W" with result 0
    Replaced = 1,       // "CU" or "W" with result 1 or 2 (the error argument)
    Deleted = 2,        // "D" with result 0
    DeletedAll = 3,     // "DALL" with result 0
    WriteFailed = 4,    // "CU" or "W" with another non-zero result, "D" with a non-zero result
    // Read events of records, by read kind.
    ReadR = 5,
    ReadRALL = 6,
    ReadRU = 7,
    ReadRUALL = 8,
    // A session's Start or End record: written for a writing session, read
    // for a reading one.
    Session = 9,
};
}
