#pragma once

#include <QString>

// Why a command of pylo-servicectl failed, as far as what to do next
// depends on it. pylo-servicectl writes the texts that name such a cause
// through this class (the back ends' "already running" and "not running"
// aside), and the controller tells the cause from the exit code and the
// error text with classify(), so both keep to the same words.
class ServiceControlFailure
{
public:
    enum Cause {
        // Anything else, a time-out or a refused elevation included: trying
        // again may mend it.
        Other,
        // The service already was in the state a start or stop asked for.
        AlreadyDone,
        // The registered service program is gone or may no longer be run, or
        // the program to install may not be registered.
        ProgramRefused,
        // Another program holds the port the service listens on.
        PortTaken,
        // Another run held the run lock for as long as this one waited.
        RunLockHeld
    };

    static Cause classify(int exitCode, const QString &errorText);

    // `problem`: what is wrong with the program (ServiceProgramPath).
    static QString programRefusedText(const QString &problem);
    static QString installRefusedText(const QString &problem);
    static QString portTakenText(int port);
    // The run lock at `lock` held by another run past `seconds` of waiting.
    static QString runLockHeldText(int seconds, const QString &lock);
};
