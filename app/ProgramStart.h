#pragma once

#include <QString>

class QApplication;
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

// The message a second start sends to the running instance.
QString wakeUpMessage();

// Exit code of a second start: 0 when the running instance got the wake-up
// message within the single-instance time-out, 1 when it did not.
int wakeRunningInstance(SingleInstance &instance);

// Font (the programs' face, falling back to a sans font that is installed
// everywhere, 12 pixels, antialiased) and the style's standard palette.
void applyLook(QApplication &application);

}
