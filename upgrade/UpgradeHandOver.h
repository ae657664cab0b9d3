#pragma once

#include <QString>

// The upgrade offer that the management program leaves for the controller:
// the update server's answer, as UTF-8 JSON text (no byte-order mark, no
// line end), in the file "upgrade_info" of the public application folder.
// The file comes from outside the controller, so it is taken with care and
// its content is only a hint: which version is installed is decided by the
// update server alone.
class UpgradeHandOver
{
public:
    static constexpr char kFileName[] = "upgrade_info";
    // An update server's answer is a few hundred bytes; more is no answer.
    static constexpr qint64 kMaxBytes = 64 * 1024;

    // The file in the public program folder; empty when there is none.
    static QString filePath();

    // The management program's side: writes the answer, readable and
    // writable by the owner only, in one piece (a reader never sees half a
    // file). false when there is nothing to write, no folder, or the file
    // could not be written.
    static bool write(const QString &json);

    // Removes a file left over from an earlier hand-over; true when one was removed.
    static bool removeLeftOver();

    // The controller's side:

    // Reads and deletes the file in that folder. It is opened without
    // following a link and read only when it is a regular file of this
    // user, at most kMaxBytes long; its text ends at the first zero byte,
    // one character per byte. Whatever stands under the name is deleted,
    // read or not. An empty text when there was nothing usable.
    static QString take(const QString &folder);

    // The "Version" value of a hand-over text; empty when the text is no
    // JSON object or has no such text value.
    static QString offeredVersion(const QString &text);

    // True when the offered version is newer than the current one. Both may
    // carry a leading "v"; a text without a version reads as not newer.
    static bool isNewer(const QString &offered, const QString &current);
};
