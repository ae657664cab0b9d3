#pragma once

#include <QString>

// The file through which this program hands an offered upgrade to the
// service controller: "upgrade_info" in the public program folder, holding
// the update server's version answer as UTF-8 JSON text (no byte-order mark,
// no line end). The controller reads and deletes it at its start.
namespace UpgradeHandOver {

// Empty when there is no public program folder.
QString filePath();

// Writes the answer, readable and writable by the owner only, in one
// piece (a reader never sees half a file). false when there is nothing to
// write, no folder, or the file could not be written.
bool write(const QString &json);

// Removes a file left over from an earlier hand-over; true when one was removed.
bool removeLeftOver();

}
