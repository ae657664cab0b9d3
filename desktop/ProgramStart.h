#pragma once

#include <QString>

class SingleInstance;

// What both desktop programs do before their first window.
namespace ProgramStart {

// The environment variable that replaces the start pause (in ms); only
// tests set it, to start a program without waiting.
constexpr char kPauseOverrideVariable[] = "PYLO_START_PAUSE_MS";

// The pause before a program starts: defaultMs, or the override when it is
// set to a number of 0 or more. The pause lets an instance that is being
// restarted end first.
int startPauseMs(int defaultMs);

// Sleeps for startPauseMs(defaultMs).
void pauseBeforeStart(int defaultMs);

// The environment variable through which a restarting program names itself
// to the instance it starts (its process id in decimal). The environment,
// unlike the argument list, does not grow from one restart to the next.
constexpr char kPreviousInstanceVariable[] = "PYLO_PREVIOUS_INSTANCE_PID";

// A restarted instance waits here, before its single-instance check, for
// the instance that started it to end: at most timeoutMs. Takes the
// variable out of the environment, so that programs this one starts never
// wait for it. true when there is nothing to wait for any more, false when
// the previous instance still runs after timeoutMs.
bool waitForPreviousInstance(int timeoutMs);

// The message a second start sends to the running instance.
QString wakeUpMessage();

// Exit code of a second start: 0 when the running instance got the wake-up
// message within the single-instance time-out, 1 when it did not.
int wakeRunningInstance(SingleInstance &instance);

// Warnings and errors are always written; debug lines only when asked for.
// A file "enable_debug" in the current directory turns on the lines outside
// the categories (those of "default"); QT_LOGGING_RULES turns on the ones it
// names, e.g. "default.debug=true" or "pylo.storage.debug=true", and nothing
// else. The categories of the server core (pylo.*) stay off unless named.
void limitDebugOutput();

// Font (the programs' face, falling back to a sans font that is installed
// everywhere, 12 pixels, antialiased) and the programs' one palette.
void applyLook();

}
