/*
 * Holds the numbered user-facing texts and turns a number into a display string. Two tables share
 * one source array: Management uses all 104 entries, while Controller uses the first 102 and shows
 * a different text for entry 79. text() finds the source through sourceText for the table chosen
 * by setTable, then passes it through tr() unless the number is listed as untranslated. Numbers
 * outside the active table give a null QString.
 */
#include "common/Messages.h"

#include <algorithm>
#include <iterator>

namespace {
// Entries 53 and 92 are shown as they are, without the translation call.
constexpr unsigned kUntranslated[] = {53, 92};

// An entry's position is its message number, so inserting or removing an entry shifts every later
// number, trips the static_assert below and moves the Controller limit and entry 79 off their
// texts. QT_TRANSLATE_NOOP only marks a text for extraction and leaves the literal itself in the
// array.
const char *const kTexts[] = {
    QT_TRANSLATE_NOOP("Messages", "Offline."),
    QT_TRANSLATE_NOOP("Messages", "Online."),
    QT_TRANSLATE_NOOP("Messages", "Disconnected."),
    QT_TRANSLATE_NOOP("Messages", "Connected."),
    QT_TRANSLATE_NOOP("Messages", "Fail"),
    QT_TRANSLATE_NOOP("Messages", "Success"),
    QT_TRANSLATE_NOOP("Messages", "Logo is uploaded successfully."),
    QT_TRANSLATE_NOOP("Messages", "Set Password"),
    QT_TRANSLATE_NOOP("Messages", "Upload Reset Password File"),
    QT_TRANSLATE_NOOP("Messages", "Password Reset File is uploaded successfully."),
    QT_TRANSLATE_NOOP("Messages", "Upload Reset Password File is not allowed with online users."),
    QT_TRANSLATE_NOOP("Messages", "Failed to upload Password Reset File."),
    QT_TRANSLATE_NOOP("Messages", "Upload Configuration File"),
    QT_TRANSLATE_NOOP("Messages", "Configuration File is uploaded successfully."),
    QT_TRANSLATE_NOOP("Messages", "Upload Configuration File is not allowed with online users."),
    QT_TRANSLATE_NOOP("Messages", "Failed to upload Configuration File."),
    QT_TRANSLATE_NOOP("Messages", "Set Moderator"),
    QT_TRANSLATE_NOOP("Messages", "Moderators are set successfully."),
    QT_TRANSLATE_NOOP("Messages", "Failed to set moderators."),
    QT_TRANSLATE_NOOP("Messages", "Moderator settings are uploaded successfully."),
    QT_TRANSLATE_NOOP("Messages", "Failed to upload moderator settings."),
    QT_TRANSLATE_NOOP("Messages", "Moderator settings are downloaded from the device successfully."),
    QT_TRANSLATE_NOOP("Messages", "Failed to download moderator settings."),
    QT_TRANSLATE_NOOP("Messages", "Reset successful."),
    QT_TRANSLATE_NOOP("Messages", "Device Name is changed successfully."),
    QT_TRANSLATE_NOOP("Messages", "Full Reset"),
    QT_TRANSLATE_NOOP("Messages", "Failed to Full Reset."),
    QT_TRANSLATE_NOOP("Messages", "Quick Reset"),
    QT_TRANSLATE_NOOP("Messages", "Failed to Quick Reset."),
    QT_TRANSLATE_NOOP("Messages", "Failed to set Device Name."),
    QT_TRANSLATE_NOOP("Messages", "Network is configured successfully."),
    QT_TRANSLATE_NOOP("Messages", "Failed to configure WiFi."),
    QT_TRANSLATE_NOOP("Messages", "Configuring WiFi, please wait ..."),
    QT_TRANSLATE_NOOP("Messages", "Password is changed successfully."),
    QT_TRANSLATE_NOOP("Messages", "Failed to set Password."),
    QT_TRANSLATE_NOOP("Messages", "Password is removed successfully."),
    QT_TRANSLATE_NOOP("Messages", "Failed to remove Password."),
    QT_TRANSLATE_NOOP("Messages", "Remove"),
    QT_TRANSLATE_NOOP("Messages", "Password already exists."),
    QT_TRANSLATE_NOOP("Messages", "Firmware Upgrade"),
    QT_TRANSLATE_NOOP("Messages", "Display is configured successfully."),
    QT_TRANSLATE_NOOP("Messages", "Failed to configure Display."),
    QT_TRANSLATE_NOOP("Messages", "Configuring Display, please wait ..."),
    QT_TRANSLATE_NOOP("Messages", "Failed to connect to Upgrade Service."),
    QT_TRANSLATE_NOOP("Messages", "No permission."),
    QT_TRANSLATE_NOOP("Messages", "Sorry, something went wrong."),
    QT_TRANSLATE_NOOP("Messages", "Upload"),
    QT_TRANSLATE_NOOP("Messages", "Action canceled."),
    QT_TRANSLATE_NOOP("Messages", "Start synchronization."),
    QT_TRANSLATE_NOOP("Messages", "Synchronization finished."),
    QT_TRANSLATE_NOOP("Messages", "Cancel"),
    QT_TRANSLATE_NOOP("Messages", "Waiting for network connection..."),
    QT_TRANSLATE_NOOP("Messages", "Moderator settings are removed successfully."),
    "",
    QT_TRANSLATE_NOOP("Messages", "Password doesn't match."),
    QT_TRANSLATE_NOOP("Messages", "Group"),
    QT_TRANSLATE_NOOP("Messages", "System is busy."),
    QT_TRANSLATE_NOOP("Messages", "Open Moderator Settings File"),
    QT_TRANSLATE_NOOP("Messages", "Brisca Moderator Credentials (*.zkrd)"),
    QT_TRANSLATE_NOOP("Messages", "Open File"),
    QT_TRANSLATE_NOOP("Messages", "Read File"),
    QT_TRANSLATE_NOOP("Messages", "Create File"),
    QT_TRANSLATE_NOOP("Messages", "Cannot open file:\n%1"),
    QT_TRANSLATE_NOOP("Messages", "Cannot create file"),
    QT_TRANSLATE_NOOP("Messages", "Save Log file"),
    QT_TRANSLATE_NOOP("Messages", "*.log"),
    QT_TRANSLATE_NOOP("Messages", "Pylo Auto Configuration File (*.xml)"),
    QT_TRANSLATE_NOOP("Messages", "Binary (*.bin)"),
    QT_TRANSLATE_NOOP("Messages", "Login successfully"),
    QT_TRANSLATE_NOOP("Messages", "Login failed"),
    QT_TRANSLATE_NOOP("Messages", "Login timeout, please check the network settings."),
    QT_TRANSLATE_NOOP("Messages", "Login"),
    QT_TRANSLATE_NOOP("Messages", "Connecting"),
    QT_TRANSLATE_NOOP("Messages", "Password must have at least 8 characters, with A-Z, a-z and 0-9"),
    QT_TRANSLATE_NOOP("Messages", "Passwords can't be empty. Try again?"),
    QT_TRANSLATE_NOOP("Messages", "WIFI Mac Address"),
    QT_TRANSLATE_NOOP("Messages", "LAN Mac Address"),
    QT_TRANSLATE_NOOP("Messages", "Action"),
    QT_TRANSLATE_NOOP("Messages", "Are you sure to delete?"),
    QT_TRANSLATE_NOOP("Messages", "Failed to sync data with DB Server"),
    QT_TRANSLATE_NOOP("Messages", "Import"),
    QT_TRANSLATE_NOOP("Messages", "Export"),
    QT_TRANSLATE_NOOP("Messages", "Load"),
    QT_TRANSLATE_NOOP("Messages", "Device List"),
    QT_TRANSLATE_NOOP("Messages", "User"),
    QT_TRANSLATE_NOOP("Messages", "Create User"),
    QT_TRANSLATE_NOOP("Messages", "Delete User"),
    QT_TRANSLATE_NOOP("Messages", "Administrator"),
    QT_TRANSLATE_NOOP("Messages", "Guest"),
    QT_TRANSLATE_NOOP("Messages", "Create User failed"),
    QT_TRANSLATE_NOOP("Messages", "Delete User failed, You must delete the device data related to this user first"),
    QT_TRANSLATE_NOOP("Messages", "Save Pylo DB xml"),
    "*.xml",
    QT_TRANSLATE_NOOP("Messages", "Do you want to exit this program?"),
    QT_TRANSLATE_NOOP("Messages", "GUID can't be empty"),
    QT_TRANSLATE_NOOP("Messages", "User Name can't be empty"),
    QT_TRANSLATE_NOOP("Messages", "User Name already exists"),
    QT_TRANSLATE_NOOP("Messages", "GUID must be 32 hexadecimal digits, or in the dashed form "
                                  "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX, with or without braces"),
    QT_TRANSLATE_NOOP("Messages", "Group Name can't be empty"),
    QT_TRANSLATE_NOOP("Messages", "Description can't be empty"),
    QT_TRANSLATE_NOOP("Messages", "Reset Password is needed"),
    // %1: the year of the build's version (PyloVersion::kCopyrightYear).
    QT_TRANSLATE_NOOP("Messages", "Copyright (C) %1 Pylo. All rights reserved."),
    QT_TRANSLATE_NOOP("Messages", "Invalid access"),
    QT_TRANSLATE_NOOP("Messages", "You must restart the program and login again"),
};

constexpr unsigned kTextCount = std::size(kTexts);
// Stops the build when the array length changes, because every number after the change would then
// point at a different text.
static_assert(kTextCount == 104, "the management table has 104 entries");
// The Controller table ends before 102, so "Invalid access" (102) and "You must restart the
// program and login again" (103) do not exist there.
constexpr unsigned kControllerTextCount = 102;
// The array position of "Failed to sync data with DB Server", which the Controller table replaces.
constexpr unsigned kSyncFailure = 79;

// Marked in the same context as the array, so it is extracted for translation alongside the other
// texts; only sourceText hands it out.
const char *const kControllerSyncFailure =
    QT_TRANSLATE_NOOP("Messages", "Failed to sync data with Pylo Backend Server");

// A process-wide choice, Management at start, read on every lookup, so setTable changes the result
// of every later text() call on any instance.
Messages::Table g_table = Messages::Table::Management;

// Examples: in Controller, 79 gives kControllerSyncFailure and 102 gives nullptr; in Management,
// 102 gives "Invalid access". The range check runs before the substitution, so the substitution is
// only reached for numbers below 102.
const char *sourceText(unsigned number)
{
    if (g_table == Messages::Table::Controller) {
        if (number >= kControllerTextCount)
            return nullptr;
        if (number == kSyncFailure)
            return kControllerSyncFailure;
    }
    // In Management, and for every other Controller number, the plain array bounds decide.
    return number < kTextCount ? kTexts[number] : nullptr;
}

// True unless the number is in kUntranslated; with two entries the linear search is trivial.
bool isTranslated(unsigned number)
{
    return std::find(std::begin(kUntranslated), std::end(kUntranslated), number)
           == std::end(kUntranslated);
}
}

Messages::Messages() = default;

Messages::~Messages() = default;

Messages *Messages::instance()
{
    // A function-local static is set up once even when first calls race, and the object lives for
    // the rest of the process.
    static Messages *messages = new Messages;
    return messages;
}

// setTable and table are static, so they act on the shared table, not on a particular instance.
void Messages::setTable(Table table) { g_table = table; }

Messages::Table Messages::table() { return g_table; }

QString Messages::text(unsigned number) const
{
    const char *source = sourceText(number);
    if (!source)
        return QString();
    // Untranslated entries come back exactly as written in any language; text(92), for example, is
    // always "*.xml". Placeholders such as %1 are left in place for the caller to fill.
    return isTranslated(number) ? tr(source) : QString::fromLatin1(source);
}
