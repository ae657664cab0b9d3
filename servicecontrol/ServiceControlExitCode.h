#pragma once

// Exit codes of pylo-servicectl. The two queries answer through their exit
// code, so no error ever reuses a code a query can give: errors take the
// sysexits numbers.
namespace ServiceControlExitCode {

// "-q": the service's state. A service that is starting counts as not
// running yet, one that is stopping as still running.
inline constexpr int stateNotInstalled = 0;
inline constexpr int stateStopped = 1;
inline constexpr int stateRunning = 2;

// "-qt": the start type, or notInstalled.
inline constexpr int startAutomatic = 0;
inline constexpr int startManual = 1;

// "-s", "-t", "-u", "-i", the copies, "-setup" and "-apply".
inline constexpr int done = 0;
inline constexpr int failed = 1;
// "-s", "-t", "-u" and "-qt" on a service that is not installed.
inline constexpr int notInstalled = 3;
// "-p" and "-r": the service cannot be paused.
inline constexpr int refused = 4;
// "-setup": the settings were copied, but the database copy or the install
// failed after them ("-setup" gives failed when the settings were not copied).
inline constexpr int setupIncomplete = 5;
// "-apply": the settings were copied, but the start type change or the
// restart failed after them ("-apply" gives failed when the settings were
// not copied).
inline constexpr int applyIncomplete = 6;
// "-s": nothing was started, since another start of the service is under
// way (its notice is on the output). Any other failed start, one that
// waited for another start first included, gives failed.
inline constexpr int startUnderWay = 7;

inline constexpr int usage = 64;        // bad command line
inline constexpr int unavailable = 69;  // the service manager cannot be asked
inline constexpr int internal = 70;     // a fault of the program itself
inline constexpr int notPermitted = 77; // the caller lacks the rights

}
