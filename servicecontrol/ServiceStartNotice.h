#pragma once

#include <QString>

// The line pylo-servicectl writes on its output while a start of the
// service is under way (its -q, a run that waits for another run's start,
// a start refused because one is under way already); the controller and
// the management program find it in the run's output. Both keep to the
// same words through this class.
class ServiceStartNotice
{
public:
    // `seconds`: how long the start has been under way.
    static QString text(qint64 seconds);
    // The seconds of the notice among the lines of `output`; -1 when there
    // is none.
    static qint64 find(const QString &output);

    // How long pylo-servicectl's start waits at most for the service to
    // report running before it ends the service. A start under way for
    // longer has lost the run that started it: nothing but a stop ends it.
    static constexpr qint64 starterBoundSeconds = 10 * 60;
    // Whether a start under way for `seconds` has outlasted that bound.
    static bool outlastsStarter(qint64 seconds) { return seconds > starterBoundSeconds; }
};
