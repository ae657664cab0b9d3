#include "app/login/ServiceProblem.h"

#include "app/login/ServiceStartQuery.h"
#include "app/servicelink/ServiceCertificateTrust.h"
#include "app/servicelink/ServiceHandler.h"
#include "common/ConfigHandler.h"
#include "servicecontrol/ServiceStartNotice.h"
#include "servicecontrol/SettingsOwnerNotice.h"

#include <QCoreApplication>
#include <QRegularExpression>

namespace {

QString tr(const char *text)
{
    return QCoreApplication::translate("ServiceProblem", text);
}

QString paragraphs(const QString &cause, const QString &action)
{
    return QStringLiteral("<p>%1</p><p>%2</p>").arg(cause, action);
}

// Where a path may wrap: the label breaks lines only between words, and a
// path is one long word. A zero-width space after each "/" lets it wrap
// between its parts, and in a part longer than this after every character
// too, so that a part of any length wraps inside the page, shown whole;
// shorter parts stay whole on a line.
constexpr int kLongPart = 16;

QString breakablePath(const QString &path)
{
    const QString zeroWidthSpace(QChar(0x200B));
    QStringList parts = path.split(QLatin1Char('/'));
    for (QString &part : parts) {
        if (part.size() <= kLongPart) {
            part = part.toHtmlEscaped();
            continue;
        }
        QString broken;
        for (const QChar c : std::as_const(part))
            broken += QString(c).toHtmlEscaped() + zeroWidthSpace;
        part = broken;
    }
    return parts.join(QLatin1Char('/') + zeroWidthSpace);
}

QString iniPath()
{
    return breakablePath(ConfigHandler::path(ConfigHandler::isLocalScope()));
}

// A button of the service controller, at the height of the text.
QString controllerButton(const QString &image)
{
    return QStringLiteral("<img src=\":/resources/images/%1_normal.png\" width=\"14\" height=\"14\">").arg(image);
}

QString startButton()
{
    return controllerButton(QStringLiteral("start"));
}

// Where Apply is pressed: in the controller, which Configure DB Service
// opens when it is not open yet.
QString applyInController(bool controllerRunning)
{
    return controllerRunning ? tr("Press Apply in the service controller")
                             : tr("Open the service controller with Configure DB Service below and "
                                  "press Apply");
}

// A word of a shell command line: quoted unless it is plain.
QString shellWord(const QString &word)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_./+-]+$"));
    if (plain.match(word).hasMatch())
        return word;
    return QLatin1Char('\'') + QString(word).replace(QLatin1String("'"), QLatin1String("'\\''"))
           + QLatin1Char('\'');
}

// A start under way that its starter no longer waits for: only a stop
// ends it, ■ in the controller or the control program's -t as root, named
// with its folder (the program's own), where root's search path does not
// look.
QString startNotFinishedText(const QString &at, bool controllerRunning)
{
    const QString stop = controllerButton(QStringLiteral("stop"));
    const QString command = breakablePath(shellWord(ServiceStartQuery::controlProgram()))
                            + QStringLiteral(" \"Pylo Kestrum DB Service\" -t").toHtmlEscaped();
    return paragraphs(tr("The DB Service at %1 has not finished its start: it has been under way for over "
                         "%2 minutes, longer than a start is waited for.")
                          .arg(at)
                          .arg(ServiceStartNotice::starterBoundSeconds / 60),
                      tr("%1 to stop it, or run %2 as root; then start it again.")
                          .arg(controllerRunning ? tr("Click %1 in the service controller").arg(stop)
                                                 : tr("Open the service controller with Configure DB Service "
                                                      "below and click %1")
                                                       .arg(stop),
                               command));
}

// The controller copies its public folder's ini as it opens (unless another
// account's settings are in force), and keeps Apply on while that ini
// differs from its copy. The open controller may work on another public
// folder of this account, or have copied this one before another folder's
// copy: its Apply is then off, and one opened anew on this program's
// folder copies it.
QString copyInController(bool controllerRunning)
{
    return controllerRunning ? tr("Press Apply in the service controller to copy it. If its Apply is off, "
                                  "close it, then use Configure DB Service below, which opens it on this "
                                  "folder, and opening it copies it.")
                             : tr("Open the service controller with Configure DB Service below: "
                                  "opening it copies it.");
}

QString notCopiedText(const QString &at, bool controllerRunning)
{
    return paragraphs(tr("The DB Service at %1 refused this program's private user: %2 was "
                         "changed after its last copy to the service, which still checks the "
                         "password copied before.")
                          .arg(at, iniPath()),
                      copyInController(controllerRunning));
}

// Only this account's settings are in force here (another account's are
// a cause of their own): they came from another of its public folders.
QString otherFolderText(const QString &at, bool controllerRunning)
{
    return paragraphs(tr("The DB Service at %1 refused this program's private user: the installed "
                         "service has the settings of another public folder of this account.")
                          .arg(at),
                      tr("For this folder's: %1").arg(copyInController(controllerRunning)));
}

QString otherPortText(const QString &at, int installedPort)
{
    return paragraphs(tr("Nothing answers at %1: the installed service listens on %2; this program looks on "
                         "%3: set DaemonPort.")
                          .arg(at)
                          .arg(installedPort)
                          .arg(ServiceHandler::daemonPort()),
                      tr("DaemonPort is under [Daemon] in %1: once it is %2, start this program again.")
                          .arg(iniPath())
                          .arg(installedPort));
}

QString otherAccountsText(const QString &at, bool controllerRunning)
{
    const QString owner = SettingsOwnerNotice::otherOwner(ConfigHandler::systemRootPath());
    return paragraphs(tr("This account cannot use the DB Service at %1: %2.")
                          .arg(at, SettingsOwnerNotice::runsWithText(owner).toHtmlEscaped()),
                      tr("%1 to have it run with this account's settings (its port, certificate "
                         "and passwords).")
                          .arg(applyInController(controllerRunning)));
}

}

ServiceProblem::Cause ServiceProblem::ofConnectionTest(int status, TransportFailure failure, Cause previous)
{
    if (status == 0)
        return isRefusal(previous) ? previous : NoAnswerYet;
    switch (failure) {
    case TransportFailure::NotListening:
        // Only the service-control program tells a start under way from a
        // stopped service: what it said last stands.
        return previous == Starting ? Starting : NotRunning;
    case TransportFailure::Unreachable:
        return NotReachable;
    case TransportFailure::CertificateRejected:
        return CertificateNotTrusted;
    default:
        return OtherFailure;
    }
}

// Another account's settings leave this account's port, certificate and
// private user unknown to the service: whatever of them failed, that is the
// cause. A refusal with the ini changed since its copy has the copy to wait for.
ServiceProblem::Cause ServiceProblem::ofSettingsCopies(Cause cause, const QString &otherOwner,
                                                      bool changedSinceCopy)
{
    const bool settingsMatter =
        cause == PrivateUserRefused || cause == CertificateNotTrusted || cause == NotRunning;
    if (!settingsMatter)
        return cause;
    if (!otherOwner.isEmpty())
        return OtherAccountsSettings;
    if (cause != PrivateUserRefused)
        return cause;
    return changedSinceCopy ? SettingsNotCopied : InstalledOtherFolder;
}

ServiceProblem::Cause ServiceProblem::ofInstalledPort(Cause cause, int installedPort, int port)
{
    return cause == NotRunning && installedPort > 0 && installedPort != port ? OtherPort : cause;
}

bool ServiceProblem::isRefusal(Cause cause)
{
    return cause == PrivateUserRefused || cause == SettingsNotCopied || cause == OtherAccountsSettings
           || cause == Throttled || cause == InstalledOtherFolder;
}

QString ServiceProblem::text(Cause cause, const QString &service, bool controllerRunning, qint64 startSeconds,
                            int installedPort)
{
    const QString at = service.toHtmlEscaped();
    switch (cause) {
    case NoAnswerYet:
        return paragraphs(tr("Looking for the DB Service at %1 ...").arg(at),
                          controllerRunning ? tr("The service controller is open: start the DB Service there.")
                                            : tr("To set it up, use Configure DB Service below."));
    case NotRunning:
        return paragraphs(tr("The DB Service is not running at %1.").arg(at),
                          controllerRunning
                              ? tr("Click %1 in the service controller to start it.").arg(startButton())
                              : tr("Start it with Configure DB Service below."));
    case Starting:
        if (ServiceStartNotice::outlastsStarter(startSeconds))
            return startNotFinishedText(at, controllerRunning);
        return paragraphs(tr("The DB Service at %1 is starting: a start of it is under way.").arg(at),
                          tr("Wait: this page turns into the login once the service answers."));
    case NotReachable:
        return paragraphs(tr("The DB Service at %1 does not answer.").arg(at),
                          tr("Check DaemonHost and DaemonPort in %1, the network and the firewall.")
                              .arg(iniPath()));
    case CertificateNotTrusted:
        return paragraphs(tr("The DB Service at %1 answers, but its certificate is not the one trusted "
                             "here.")
                              .arg(at),
                          tr("Trusted: %1. Run both on one public folder (or give both that "
                             "certificate), then restart both.")
                              .arg(breakablePath(ServiceCertificateTrust::certificatePath())));
    case PrivateUserRefused:
        return paragraphs(tr("The DB Service at %1 refused this program's private user: the two use "
                             "different public folders.")
                              .arg(at),
                          tr("Run both on one public folder (or give both the same "
                             "System/PrivateUserPassword, here in %1), then restart both.")
                              .arg(iniPath()));
    case SettingsNotCopied:
        return notCopiedText(at, controllerRunning);
    case OtherAccountsSettings:
        return otherAccountsText(at, controllerRunning);
    case InstalledOtherFolder:
        return otherFolderText(at, controllerRunning);
    case OtherPort:
        return otherPortText(at, installedPort);
    case Throttled:
        return paragraphs(tr("The DB Service at %1 turns logins from this machine away for now: too "
                             "many failed logins came from here.")
                              .arg(at),
                          tr("Wait a moment, then press Test again."));
    case OtherFailure:
        break;
    }
    return paragraphs(tr("The DB Service at %1 cannot be used.").arg(at),
                      tr("Check its settings with Configure DB Service below."));
}
