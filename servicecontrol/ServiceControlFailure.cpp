/*
 * Holds the fixed phrases that the failure texts are built from, and classifies a failure by
 * looking for those same phrases in its error text. Because one set of phrases serves both
 * building and matching, the two cannot drift apart. Only exit codes that carry the tool's own
 * error text are classified. The checks run in a fixed order, and the first phrase found decides
 * the cause.
 */
#include "servicecontrol/ServiceControlFailure.h"

#include "servicecontrol/ServiceControlExitCode.h"

namespace {
// The back ends' words for a start or stop with nothing to do.
const QString kAlreadyRunning = QStringLiteral(" is already running");
const QString kNotRunning = QStringLiteral(" is not running");
const QString kProgramRefused = QStringLiteral("the registered program may not be run: ");
const QString kInstallRefused = QStringLiteral("the program may not be registered: ");
const QString kPortTaken = QStringLiteral(" is taken by another program");
const QString kRunLockHeld =
    QStringLiteral("Another run of pylo-servicectl or PyloDBService has been changing the service for over ");
}

ServiceControlFailure::Cause ServiceControlFailure::classify(int exitCode, const QString &errorText)
{
    // Only the tool's own failure carries its words; a launch that failed or
    // timed out, a usage error or a refused elevation does not.
    if (exitCode != ServiceControlExitCode::failed
        && exitCode != ServiceControlExitCode::setupIncomplete
        && exitCode != ServiceControlExitCode::applyIncomplete)
        return Other;
    // A text holding both a "not running" phrase and a refusal phrase counts as AlreadyDone,
    // because this check comes first.
    if (errorText.contains(kAlreadyRunning) || errorText.contains(kNotRunning))
        return AlreadyDone;
    if (errorText.contains(kProgramRefused) || errorText.contains(kInstallRefused))
        return ProgramRefused;
    if (errorText.contains(kPortTaken))
        return PortTaken;
    if (errorText.contains(kRunLockHeld))
        return RunLockHeld;
    return Other;
}

QString ServiceControlFailure::programRefusedText(const QString &problem)
{
    return QStringLiteral("start refused, ") + kProgramRefused + problem;
}

QString ServiceControlFailure::runLockHeldText(int seconds, const QString &lock)
{
    // For 30 seconds the text reads "... for over 30 s (it holds <lock>); ...". classify matches
    // only the fixed opening, so any number and any lock still give RunLockHeld.
    return kRunLockHeld
           + QStringLiteral("%1 s (it holds %2); wait until it has finished, then try again").arg(seconds).arg(lock);
}

QString ServiceControlFailure::installRefusedText(const QString &problem)
{
    return kInstallRefused + problem;
}

QString ServiceControlFailure::portTakenText(int port)
{
    return QStringLiteral("port %1").arg(port) + kPortTaken;
}
