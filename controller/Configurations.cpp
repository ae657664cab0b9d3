#include "controller/Configurations.h"

#include "desktop/DesktopPalette.h"
#include "desktop/DialogSeam.h"
#include "desktop/LoadingFrames.h"
#include "desktop/VersionText.h"
#include "desktop/slideshowwidget.h"
#include "common/ConfigHandler.h"
#include "common/StartTypeSetting.h"
#include "common/SystemSettings.h"
#include "controller/DBConfigWidget.h"
#include "controller/ServiceControlHelper.h"
#include "controller/ServiceVersionFile.h"
#include "controller/UpgradeInstallSteps.h"
#include "upgrade/UpgradeHandOver.h"
#include "controller/_PrepareInstallDelegate.h"
#include "servicecontrol/ServiceControlExitCode.h"
#include "servicecontrol/ServiceControlFailure.h"
#include "servicecontrol/CopiedSettingsDigest.h"
#include "servicecontrol/ServiceStartNotice.h"
#include "servicecontrol/SettingsOwnerNotice.h"
#include "upgrade/CUpgrade.h"
#include "upgrade/UpgradeServerSettings.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <iterator>
#include <utility>

const QString Configurations::kServiceName = QStringLiteral("Pylo Kestrum DB Service");
const QString Configurations::kServiceFile = QStringLiteral("PyloDBService");

namespace {
constexpr int kLoadingFrameCount = 8;
constexpr int kAnimationMs = 100;
// Lets the service settle before it is shown as running.
constexpr int kSettleMs = 2000;
// How often a step that came while the panel waits looks again.
constexpr int kIdleRetryMs = 50;
const QString kBoxTitle = QStringLiteral("Pylo DB Service Controller");
// What the panel passes on for a command it could not launch at all; -1
// is a run that did not finish (killed, or out of time).
constexpr int kNotLaunched = -2;
const QString kDefaultAdPort = QStringLiteral("389");

// The start type combo box's entries, in order.
const StartTypeSetting::Type kStartTypes[] = {StartTypeSetting::Manual, StartTypeSetting::Automatic};

// The combo box's index of a start type; -1 (none) for Invalid.
int startTypeIndex(StartTypeSetting::Type type)
{
    for (int index = 0; index < int(std::size(kStartTypes)); ++index) {
        if (kStartTypes[index] == type)
            return index;
    }
    return -1;
}

// The keys the page edits, in the order they are compared and written.
const int kEditedKeys[] = {ConfigHandlerKey::port, ConfigHandlerKey::EnableAdCert, ConfigHandlerKey::AdServerPort,
                           ConfigHandlerKey::AdServerUrl, ConfigHandlerKey::AdServerQueryBase,
                           ConfigHandlerKey::DaemonClientSessionExpireInterval};

template<typename T>
T *named(T *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// "v" and the first three parts of a version text, missing parts as 0.
QString upgradeVersionText(const QString &version)
{
    QStringList parts = version.split(QLatin1Char('.'));
    while (parts.size() < 3)
        parts.append(QStringLiteral("0"));
    return QStringLiteral("v%1.%2.%3").arg(parts.at(0), parts.at(1), parts.at(2));
}

// The state a start or a stop that had nothing to do leaves.
int stateAfter(int command)
{
    return command == ServiceCommand::Start ? ServiceControlExitCode::stateRunning
                                            : ServiceControlExitCode::stateStopped;
}

// A state as the panel's label shows it.
QString stateText(int state)
{
    switch (state) {
    case ServiceControlExitCode::stateRunning:
        return QStringLiteral("Running");
    case ServiceControlExitCode::stateStopped:
        return QStringLiteral("Stopped");
    default:
        return QStringLiteral("Not Installed");
    }
}

// What the panel says while a command asks for an administrator's
// approval, and once it runs; nothing for a query.
struct CommandTexts
{
    const char *asking;
    const char *running;
};

CommandTexts commandTexts(Configurations::Command command)
{
    using Command = Configurations::Command;
    switch (command) {
    case Command::SetUp:
        return {"Waiting for an administrator's approval to set up the service.", "Setting up the service."};
    case Command::Apply:
        return {"Waiting for an administrator's approval to apply the settings.", "Applying the settings."};
    case Command::Start:
        return {"Waiting for an administrator's approval to start the service.", "Starting the service."};
    case Command::Stop:
        return {"Waiting for an administrator's approval to stop the service.", "Stopping the service."};
    case Command::CopySettings:
        return {"Waiting for an administrator's approval to copy the settings.", "Copying the settings."};
    case Command::Uninstall:
        return {"Waiting for an administrator's approval to uninstall the service.",
                "Uninstalling the service."};
    case Command::Install:
        return {"Waiting for an administrator's approval to install the service.", "Installing the service."};
    default:
        return {nullptr, nullptr};
    }
}

// What each start type means, said where it is chosen: what Automatic
// means depends on what runs the service.
QString startTypeHint(StartTypeSetting::Type type)
{
    switch (type) {
    case StartTypeSetting::Automatic:
        return QStringLiteral("Automatic: started at boot under systemd; the plain back end starts nothing "
                              "at boot.");
    case StartTypeSetting::Manual:
        return QStringLiteral("Manual: started only with \u25B6, never at boot.");
    default:
        return QStringLiteral("Choose when the service starts: Manual or Automatic.");
    }
}

// The ini the page writes, for the boxes that name it.
QString publicIniPath()
{
    return ConfigHandler::path(ConfigHandler::isLocalScope());
}

// What this account last copied of the public ini the copies read.
CopiedSettingsDigest copiedDigest()
{
    return CopiedSettingsDigest(ConfigHandler::path(false));
}

// The account whose settings the system scope holds when it is not this one.
QString otherSettingsOwner()
{
    return SettingsOwnerNotice::otherOwner(ConfigHandler::systemRootPath());
}

// Whether the system scope holds this account's settings, as root recorded.
bool settingsOwnedHere()
{
    return SettingsOwnerNotice::namesThisAccount(ConfigHandler::systemRootPath());
}

// `error`, and the notice of a start under way, on a line of its own, when
// the last waited run gave up waiting for the run lock while one is: a
// failure of its own after the wait is no such one. Its seconds are the
// polls', which went on during the wait; the run's own notice is as old as
// the wait.
QString withStartNotice(const QString &error)
{
    const qint64 seconds = ServiceControlHelper::instance()->startUnderWay();
    if (seconds < 0
        || ServiceControlFailure::classify(ServiceControlExitCode::failed, error)
               != ServiceControlFailure::RunLockHeld)
        return error;
    return error + QLatin1Char('\n') + ServiceStartNotice::text(seconds);
}

QPushButton *imageButton(QWidget *parent, const char *name, const QString &image)
{
    auto *button = named(new QPushButton(parent), name);
    button->setFixedSize(40, 40);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { border-image: url(:/resources/images/%1_normal.png); }"
                                         "QPushButton:disabled { border-image: url(:/resources/images/%1_disable.png); }")
                              .arg(image));
    return button;
}
}

Configurations::Configurations(QWidget *parent) : QWidget(parent)
{
    m_upgradeSteps = new UpgradeInstallSteps(*this);
    _setupForm();
    _preparePublicScope();
    ServiceControlHelper *control = ServiceControlHelper::instance();
    control->init(kServiceName, kServiceFile);
    connect(control, &ServiceControlHelper::stateChanged, this, &Configurations::_onStateReported);
    connect(control, &ServiceControlHelper::startUnderWayChanged, this, &Configurations::_onStartUnderWayChanged);
    connect(control, &ServiceControlHelper::polled, this, &Configurations::_onPolled);
    _loadStartSettings();
    // The window is shown before the start's elevated command, which may
    // wait a minute for another run (a start under way): busy meanwhile,
    // with the notice of a start under way when the query found one, and
    // state reports and clicks wait as for any command.
    _showStartingUp();
    _showStartNotice(control->startUnderWay());
    ++m_waiting;
    QTimer::singleShot(0, this, &Configurations::_startUp);
}

// The user's own public ini comes first: made when missing, with the key
// pair beside it and the secrets the service needs, all as the user, so
// that root only ever reads from the user's folder.
void Configurations::_preparePublicScope()
{
    ConfigHandler::instance()->createIfNotExists();
    SystemSettings::privateUserPassword();
    SystemSettings::directoryUserPassword();
    SystemSettings::credentialSalt();
}

bool Configurations::_serviceProgramFound() const
{
    ServiceControlHelper *control = ServiceControlHelper::instance();
    const QFileInfo program(control->serviceProgram());
    return program.isFile() && program.isExecutable() && control->isCommandAvailable();
}

// All the root work of the start in one elevated command: the copies into
// the system scope and, unless it is installed with this program already,
// the install. Runs once the constructor has returned.
void Configurations::_startUp()
{
    const bool programFound = _serviceProgramFound();
    // A start type that is neither is shown as an error; the service is not
    // installed with it.
    const bool startTypeValid = _storedStartType() != StartTypeSetting::Invalid;
    const int setUp = _setUp();
    _endWait();
    const QString error = withStartNotice(ServiceControlHelper::instance()->errorText());
    // The service may run with another account's settings, however the
    // -setup ended: this account's were not copied, and only its Apply
    // copies them. The record that says whose they are is every account's
    // to read.
    m_otherOwner = otherSettingsOwner();
    m_ownsSettings = settingsOwnedHere();
    m_otherAccountsSettings = !m_otherOwner.isEmpty();
    m_ready = setUp == ServiceControlExitCode::done || setUp == ServiceControlExitCode::setupIncomplete;
    // What was refused is tried again by Apply.
    m_copyPending = !m_ready || m_otherAccountsSettings;
    // The settings loaded have been copied, or are to be.
    _updateApply();
    if (!m_ready) {
        // Nothing was changed: the state the first query found is the
        // service's (the poll reports any change from it), and what can be
        // done unlocks; each of those steps asks for the administrator again.
        settle();
        warn(tr("The service settings could not be copied for the service: %1%2\n%3")
                  .arg(error, _otherOwnerLine(),
                       adviceFor(ServiceControlFailure::classify(setUp, error), pressAgain(tr("Apply")))));
    } else {
        _showStartingUp();
        if (!programFound)
            warn(QStringLiteral("Service executable file not found"));
        else if (setUp != ServiceControlExitCode::done)
            warn(tr("%1\n%2").arg(error, adviceFor(ServiceControlFailure::classify(setUp, error),
                                                     tr("Start the controller again to finish setting up "
                                                        "the service."))));
        if (m_otherAccountsSettings)
            _tell(QMessageBox::Information, SettingsOwnerNotice::text(m_otherOwner));
        // The set-up may have installed the service: asked afresh.
        runDeferred(0);
    }
    if (!startTypeValid)
        _warnInvalidStartType();
    // The update server is asked once the start's boxes are answered (the
    // dialog of its offer would stand over them), however the set-up ended:
    // an upgrade asks for the administrator at each of its steps.
    if (programFound) {
        if (m_heldBoxes.isEmpty())
            _checkForUpgrade();
        else
            m_upgradeCheckHeld = true;
    }
    m_startingUp = false;
}

// The installed service's start type overrides the ini's: a start type
// changed outside the controller goes into the public ini first (no rights
// needed), so that the start's one elevated command copies it with the
// rest. The public ini is the user's own: its settings are shown whether or
// not they reach the system scope.
void Configurations::_loadStartSettings()
{
    if (const StartTypeSetting::Type real = _differingRealStartType(); real != StartTypeSetting::Invalid)
        _storeStartType(real);
    _loadSettings();
}

// Whose settings are in force when they are another account's, and that
// Apply replaces them, on a line of its own; empty when they are not.
QString Configurations::_otherOwnerLine() const
{
    return m_otherOwner.isEmpty() ? QString() : QLatin1Char('\n') + SettingsOwnerNotice::text(m_otherOwner);
}

// The start's elevated command: the copies into the system scope and,
// when the program is there and the ini's start type is one, the install.
int Configurations::_setUp()
{
    const bool install = _serviceProgramFound() && _storedStartType() != StartTypeSetting::Invalid;
    return _copying(Command::SetUp, [install](ServiceControlHelper &control) {
        const int code = control.setUp(install);
        // A start from another account than the settings' owner copies nothing.
        const bool copied = code == ServiceControlExitCode::done || code == ServiceControlExitCode::setupIncomplete;
        return std::make_pair(code, copied && SettingsOwnerNotice::find(control.outputText()).isEmpty());
    });
}

// Runs an elevated command that may copy the public ini, waited; when it
// did (`command` tells), what it copied is recorded, so that Apply stays
// off until the ini changes again.
int Configurations::_copying(Command kind,
                             const std::function<std::pair<int, bool>(ServiceControlHelper &)> &command)
{
    const CopiedSettingsDigest digest = copiedDigest();
    const QByteArray copied = digest.current();
    bool done = false;
    const int code = runCommand(kind, [&command, &done](ServiceControlHelper &control) {
        const auto [result, didCopy] = command(control);
        done = didCopy;
        return result;
    });
    if (done && !digest.record(copied))
        qDebug() << "Configurations::_copying what was copied cannot be recorded beside" << ConfigHandler::path(false);
    return code;
}

// The public ini into the system scope, this account's from then on.
int Configurations::_copyIni()
{
    return _copying(Command::CopySettings, [](ServiceControlHelper &control) {
        const int code = control.copyIniToSystemScope();
        return std::make_pair(code, code == ServiceControlExitCode::done);
    });
}

// The ini's start type is neither: said so, with what to do about it. Only
// an installed service's start type can be chosen in the panel.
void Configurations::_warnInvalidStartType()
{
    const QString next = ServiceControlHelper::instance()->currentState() == ServiceControlExitCode::stateNotInstalled
                             ? tr("Set it to Auto or Manual in that file, then start the controller again.")
                             : tr("Choose the start type, then press Apply.");
    warn(StartTypeSetting::errorText(_iniValue(ConfigHandlerKey::DaemonStartType), publicIniPath())
          + QStringLiteral(".\n") + next);
}

Configurations::~Configurations()
{
    disconnect(m_config, nullptr, this, nullptr);
}

void Configurations::_setupForm()
{
    setObjectName(QStringLiteral("Configurations"));
    resize(506, 408);
    setAutoFillBackground(true);
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);

    m_title = named(new QWidget(this), "wgTitle");
    m_title->setAttribute(Qt::WA_StyledBackground);
    m_title->setStyleSheet(QStringLiteral("background-color: %1;").arg(DesktopPalette::kBrandBar.name()));
    auto *titleLayout = new QHBoxLayout(m_title);
    auto *title = named(new QLabel(QStringLiteral("Service Controller"), m_title), "lbTitle");
    auto *copyRight = named(new QLabel(QStringLiteral("V ") + VersionText::full(), m_title), "lbCopyRight");
    for (QLabel *label : {title, copyRight})
        label->setStyleSheet(DesktopPalette::lightTextStyle());
    m_swUpgrade = named(new QPushButton(QIcon(QStringLiteral(":/resources/images/exclamation.png")),
                                        QStringLiteral("New version"), m_title),
                        "btnSwUpgrade");
    m_swUpgrade->hide();
    titleLayout->addWidget(title);
    titleLayout->addStretch();
    titleLayout->addWidget(m_swUpgrade);
    titleLayout->addWidget(copyRight);
    page->addWidget(m_title);
    // The title bar spans the panel; below it the panel keeps the margins
    // the management program's pages have, the style's layout margins.
    auto *layout = new QVBoxLayout;
    const QStyle *look = style();
    layout->setContentsMargins(look->pixelMetric(QStyle::PM_LayoutLeftMargin, nullptr, this),
                               look->pixelMetric(QStyle::PM_LayoutTopMargin, nullptr, this),
                               look->pixelMetric(QStyle::PM_LayoutRightMargin, nullptr, this),
                               look->pixelMetric(QStyle::PM_LayoutBottomMargin, nullptr, this));
    page->addLayout(layout, 1);

    auto *status = named(new QGroupBox(QStringLiteral("Service Status"), this), "gbServiceStatus");
    auto *statusColumn = new QVBoxLayout(status);
    auto *statusLayout = new QHBoxLayout;
    statusColumn->addLayout(statusLayout);
    statusLayout->addWidget(named(new QLabel(QStringLiteral("Startup Type:"), status), "lbServiceStartType"));
    m_startType = named(new QComboBox(status), "cbServiceStartType");
    m_startType->addItems({QStringLiteral("Manual"), QStringLiteral("Automatic")});
    statusLayout->addWidget(m_startType);
    statusLayout->addStretch();
    m_start = imageButton(status, "btnServiceStart", QStringLiteral("start"));
    m_stop = imageButton(status, "btnServiceStop", QStringLiteral("stop"));
    statusLayout->addWidget(m_start);
    statusLayout->addWidget(m_stop);
    // The state, or what is under way, on a row of its own across the
    // panel: the longest notices take two lines of it.
    auto *stateRow = new QHBoxLayout;
    statusColumn->addLayout(stateRow);
    m_progress = named(new slideshowwidget(status), "lbServiceStatusProgress");
    m_status = named(new QLabel(QStringLiteral("Idle"), status), "lbServiceStatus");
    // Two lines always, whatever it says: the panel does not move as the
    // status changes, and the layout never reckons with a narrower label
    // that would need more lines.
    m_status->setWordWrap(true);
    m_status->setFixedHeight(2 * m_status->fontMetrics().lineSpacing());
    m_status->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    stateRow->addWidget(m_progress, 0, Qt::AlignTop);
    stateRow->addWidget(m_status, 1);
    // What the chosen start type means, said where it is chosen, as a
    // newcomer does not look for a tooltip.
    m_startTypeHint = named(new QLabel(status), "lbStartTypeHint");
    m_startTypeHint->setWordWrap(true);
    statusColumn->addWidget(m_startTypeHint);
    layout->addWidget(status);

    auto *config = named(new QGroupBox(QStringLiteral("Service Configuration"), this), "gbServiceConfig");
    auto *configLayout = new QVBoxLayout(config);
    m_config = new DBConfigWidget(config);
    m_config->setObjectName(QStringLiteral("wgConfig"));
    configLayout->addWidget(m_config);
    layout->addWidget(config, 1);

    m_ok = named(new QPushButton(QStringLiteral("Apply"), this), "btnOk");
    m_ok->setEnabled(false);
    layout->addWidget(m_ok, 0, Qt::AlignRight);

    for (int frame = 0; frame < kLoadingFrameCount; ++frame)
        m_progress->pictures.append(LoadingFrames::instance().frame(frame));
    m_progress->slot_onTimeout();
    m_progress->timer.start(kAnimationMs);
    m_progress->hide();

    QMetaObject::connectSlotsByName(this);
}

void Configurations::_loadSettings()
{
    const QSignalBlocker blocker(m_startType);
    // None selected for a value that is neither.
    m_startType->setCurrentIndex(startTypeIndex(_storedStartType()));
    _showStartTypeHint();
    connect(m_config, &DBConfigWidget::onConfigChanged, this, &Configurations::slot_onConfigChanged);
    QMap<int, QString> config;
    for (int key : kEditedKeys)
        config.insert(key, _iniValue(key));
    m_config->loadConfig(config);
}

QString Configurations::_currentValue(int key) const
{
    return m_config->values().value(key);
}

QString Configurations::_iniValue(int key) const
{
    return ConfigHandler::instance()->value(key);
}

QSize Configurations::suggestedSize() const
{
    // The status row under the start type holds two lines of notice.
    return _currentValue(ConfigHandlerKey::EnableAdCert) == QLatin1String("True") ? QSize(600, 520)
                                                                                   : QSize(600, 420);
}

void Configurations::setConfigEditable(bool editable)
{
    m_startType->setEnabled(editable);
    m_config->setEditable(editable);
}

bool Configurations::startTypeChanged() const
{
    const StartTypeSetting::Type chosen = _chosenStartType();
    return chosen != StartTypeSetting::Invalid && chosen != _storedStartType();
}

StartTypeSetting::Type Configurations::_chosenStartType() const
{
    const int index = m_startType->currentIndex();
    return index >= 0 && index < int(std::size(kStartTypes)) ? kStartTypes[index] : StartTypeSetting::Invalid;
}

StartTypeSetting::Type Configurations::_storedStartType() const
{
    return StartTypeSetting::parse(_iniValue(ConfigHandlerKey::DaemonStartType));
}

bool Configurations::hasChanges() const
{
    if (startTypeChanged())
        return true;
    for (int key : kEditedKeys) {
        QString stored = _iniValue(key);
        // An empty directory port is the default port, as the page loads it.
        if (key == ConfigHandlerKey::AdServerPort && stored.isEmpty())
            stored = kDefaultAdPort;
        if (stored != _currentValue(key))
            return true;
    }
    return false;
}

bool Configurations::_writePublicIni()
{
    ConfigHandler *ini = ConfigHandler::instance();
    bool written = true;
    for (int key : kEditedKeys) {
        // Only what was loaded goes back: a key the page never held keeps
        // its stored value.
        if (m_config->values().contains(key))
            written = ini->setValue(key, _currentValue(key)) && written;
    }
    // A start type that is neither stays as it is until one is chosen.
    if (const StartTypeSetting::Type chosen = _chosenStartType(); chosen != StartTypeSetting::Invalid)
        written = ini->setValue(ConfigHandlerKey::DaemonStartType, StartTypeSetting::text(chosen)) && written;
    if (!written)
        warn(tr("The settings could not be written to %1.\nMake sure that file can be written, "
                 "then try again.")
                  .arg(publicIniPath()));
    return written;
}

QString Configurations::_notCopiedText(const QString &error) const
{
    return tr("The settings could not be copied for the service: %1%2\n%3")
        .arg(error, _otherOwnerLine(), adviceFor(ServiceControlFailure::Other, pressAgain(tr("Apply"))));
}

bool Configurations::installService(QString &failure)
{
    if (!_serviceProgramFound()) {
        failure = QStringLiteral("Service executable file not found");
        return false;
    }
    if (runCommand(Command::Install, [](ServiceControlHelper &control) {
            return control.execAndWait(ServiceCommand::Install);
        })
        != 0) {
        failure = ServiceControlHelper::instance()->errorText();
        return false;
    }
    return true;
}

int Configurations::runCommand(Command command, const std::function<int(ServiceControlHelper &)> &run)
{
    if (m_command != Command::Query && command != Command::Query) {
        qDebug() << "Configurations::runCommand refused while another command is under way";
        return kNotLaunched;
    }
    ++m_waiting;
    // A query asked meanwhile leaves the command that changes the service
    // the one under way.
    const Command before = m_command;
    if (command != Command::Query)
        m_command = command;
    // Once its program runs, and then at each poll.
    QTimer::singleShot(0, this, &Configurations::_showCommand);
    const int result = run(*ServiceControlHelper::instance());
    m_command = before;
    _endWait();
    return result;
}

// While a command that changes the service runs, the panel says whether it
// waits for an administrator's approval, for a start under way, or runs; a
// held close is said instead.
void Configurations::_showCommand()
{
    const CommandTexts texts = commandTexts(m_command);
    if (!texts.asking || !m_closingText.isEmpty())
        return;
    ServiceControlHelper *control = ServiceControlHelper::instance();
    // Anything but a stop waits for a start under way to end.
    const qint64 seconds = control->startUnderWay();
    if (control->approvalAsked())
        _setStatusText(tr(texts.asking));
    else if (seconds >= 0 && m_command != Command::Stop)
        _setStatusText(ServiceStartNotice::text(seconds));
    else
        _setStatusText(tr(texts.running));
    m_status->show();
}

// A wait is over; once none is left, a state reported meanwhile is shown.
void Configurations::_endWait()
{
    if (--m_waiting > 0)
        return;
    if (std::exchange(m_closeAfterWait, false))
        QTimer::singleShot(0, this, &Configurations::_quitWhenIdle);
    else if (std::exchange(m_reportedWhileWaiting, false))
        QTimer::singleShot(0, this, &Configurations::_onStateReported);
}

// A held close ends the program once the command's operation is over: a
// box it ends in is answered first (quitting would close it at once).
void Configurations::_quitWhenIdle()
{
    if (m_waiting > 0 || m_boxesOpen > 0) {
        QTimer::singleShot(kIdleRetryMs, this, &Configurations::_quitWhenIdle);
        return;
    }
    QCoreApplication::quit();
}

// Steps that timers bring while the panel waits for a command run once it
// is done.
void Configurations::_whenIdle(const std::function<void()> &step)
{
    if (m_waiting == 0) {
        step();
        return;
    }
    QTimer::singleShot(kIdleRetryMs, this, [this, step] { _whenIdle(step); });
}

void Configurations::runDeferred(int code)
{
    switch (code) {
    case 0:
        QTimer::singleShot(0, this, [this] { runDeferred(100); });
        break;
    case 1:
        QTimer::singleShot(kSettleMs, this, [this] { runDeferred(101); });
        break;
    case 2:
        QTimer::singleShot(0, this, [this] { runDeferred(102); });
        break;
    case 3:
        QTimer::singleShot(0, this, [this] { runDeferred(103); });
        break;
    case 100:
        _whenIdle([this] {
            queryState();
            _onStateReported();
        });
        break;
    case 101:
        // Shows the running view only when a fresh query still finds the
        // service running; any other state has been reported meanwhile. The
        // upgrade's steps, however long their stop takes, show their own.
        _whenIdle([this] {
            if (!m_upgradeSteps->isUnderWay() && queryState() == ServiceControlExitCode::stateRunning
                && m_shownState == ServiceControlExitCode::stateRunning)
                _showRunning();
        });
        break;
    case 102:
        CUpgrade::instance()->showDialog(this);
        break;
    case 103:
        // A query is over within moments: the steps begin after it rather
        // than inside its wait, whose answer would come after theirs. A
        // command that changes the service refuses them.
        if (m_command == Command::Query)
            _whenIdle([this] { m_upgradeSteps->begin(); });
        else
            m_upgradeSteps->begin();
        break;
    default:
        break;
    }
}

// Looks for a newer service program. The management program may have left
// the update server's answer for the controller; it is taken (and deleted)
// as a hint only: the update server is asked again, and only its answer
// opens the upgrade dialog, so a file in the user's folder can never choose
// what is downloaded and installed with administrator rights.
void Configurations::_checkForUpgrade()
{
    const bool staging = UpgradeServerSettings::stagingRequested();
    qDebug() << "stagingEnabled" << (staging ? "true" : "false");
    const QString serviceVersion = ServiceVersionFile::read(QCoreApplication::applicationDirPath());
    if (serviceVersion.isEmpty()) {
        qDebug() << "Configurations::_checkForUpgrade the service program's version cannot be read";
        return;
    }
    CUpgrade *upgrade = CUpgrade::instance();
    auto *delegate = new __Configurations::_PrepareInstallDelegate(this);
    m_upgradeSteps->setDelegate(delegate);
    upgrade->setPrepareInstallDelegate(delegate);
    upgrade->setDialogRunner([](QDialog &dialog) { return DialogSeam::current().exec(dialog); });
    connect(upgrade, &CUpgrade::sigUpgradeAvailable, this, &Configurations::slot_onUpdateAvailable);
    connect(upgrade, &CUpgrade::sigCloseMainApp, this, &Configurations::slot_onTerminateApp);
    connect(upgrade, &CUpgrade::sigUpgradeChecked, this, &Configurations::_onUpgradeChecked);

    const QString current = upgradeVersionText(serviceVersion);
    const QString offered =
        UpgradeHandOver::offeredVersion(UpgradeHandOver::take(ConfigHandler::publicAppFolderPath()));
    m_handOverPending = UpgradeHandOver::isNewer(offered, current);
    qDebug() << "Configurations::_checkForUpgrade service" << current << "handed over" << offered
             << "newer" << m_handOverPending;
    if (upgrade->checkForUpgrade(current, staging) != 0) {
        qDebug() << "Configurations::_checkForUpgrade the upgrade client is busy";
        m_handOverPending = false;
    }
}

// The user asked the management program for the upgrade: say so when the
// update server does not confirm it.
void Configurations::_onUpgradeChecked(bool available)
{
    if (!std::exchange(m_handOverPending, false) || available)
        return;
    const UpgradeFailure failure = CUpgrade::instance()->lastFailure();
    const QString text =
        failure.cause.isEmpty() || failure.serverAnswered
            ? tr("The update server did not confirm a newer version; nothing was upgraded.")
            : tr("The newer version could not be confirmed: %1; nothing was upgraded.")
                  .arg(failure.cause);
    DialogSeam::current().messageBox(this, QMessageBox::Information, kBoxTitle, text,
                                     QMessageBox::Ok, QMessageBox::Ok);
}

bool Configurations::holdClose()
{
    if (m_upgradeSteps->holdClose())
        return true;
    if (m_waiting == 0)
        return false;
    // A run of the control program is never ended half-way (its set-up or
    // copy would be left half made): the controller closes once it is over,
    // within its time limit.
    m_closeAfterWait = true;
    sayClosing(tr("Closing once the command under way is over"));
    return true;
}

void Configurations::abandonUpgrade(const QString &what)
{
    m_upgradeSteps->abandon(what);
}

bool Configurations::copySettingsForUpgrade(QString &failure)
{
    if (m_otherAccountsSettings) {
        qDebug() << "Configurations::copySettingsForUpgrade another account's settings kept";
        return true;
    }
    if (!_writePublicIni()) {
        failure = tr("The settings could not be written for the upgrade.");
        return false;
    }
    m_copyPending = _copyIni() != ServiceControlExitCode::done;
    _updateApply();
    failure = ServiceControlHelper::instance()->errorText();
    return !m_copyPending;
}

bool Configurations::upgradeOffered() const
{
    return !m_swUpgrade->isHidden();
}

bool Configurations::isUpgradeUnderWay() const
{
    return m_upgradeSteps->isUnderWay();
}

// The poll may not have seen what the panel shows yet: asks afresh. A state
// the answer changes is reported (and shown once the panel is idle).
int Configurations::queryState()
{
    const int state = runCommand(Command::Query, [](ServiceControlHelper &control) {
        return control.execAndWait(ServiceCommand::QueryState);
    });
    return state >= 0 ? state : ServiceControlHelper::instance()->currentState();
}

// The installed service's start type when the ini holds the other one;
// Invalid when they agree, the query did not answer or the ini holds
// neither (an error the panel shows rather than replaces).
StartTypeSetting::Type Configurations::_differingRealStartType()
{
    const int startType =
        runCommand(Command::Query, [](ServiceControlHelper &control) {
            return control.execAndWait(ServiceCommand::QueryStartType);
        });
    const StartTypeSetting::Type stored = _storedStartType();
    if (startType == ServiceControlExitCode::startManual && stored == StartTypeSetting::Automatic)
        return StartTypeSetting::Manual;
    if (startType == ServiceControlExitCode::startAutomatic && stored == StartTypeSetting::Manual)
        return StartTypeSetting::Automatic;
    return StartTypeSetting::Invalid;
}

bool Configurations::_storeStartType(StartTypeSetting::Type startType)
{
    if (ConfigHandler::instance()->setValue(ConfigHandlerKey::DaemonStartType, StartTypeSetting::text(startType)))
        return true;
    warn(tr("The service's start type could not be stored in %1.\n"
             "Make sure that file can be written, then start the controller again.")
              .arg(publicIniPath()));
    return false;
}

void Configurations::_setBusy(bool busy)
{
    m_progress->setVisible(busy);
    m_status->setVisible(!busy || !m_closingText.isEmpty());
}

// A held close is said beside the animation too, and stays said until the
// program ends.
void Configurations::sayClosing(const QString &text)
{
    m_closingText = text;
    m_status->setText(text);
    m_status->show();
}

void Configurations::_setStatusText(const QString &text)
{
    m_status->setText(m_closingText.isEmpty() ? text : m_closingText);
}

// Until the first state is known: busy, nothing to press or edit.
void Configurations::_showStartingUp()
{
    m_shownState = -1;
    _setStatusText(stateText(ServiceControlExitCode::stateNotInstalled));
    _setBusy(true);
    m_start->setEnabled(false);
    m_stop->setEnabled(false);
    setConfigEditable(false);
}

void Configurations::_showRunning()
{
    _setBusy(false);
    _setStatusText(stateText(ServiceControlExitCode::stateRunning));
    m_start->setEnabled(false);
    m_stop->setEnabled(true);
    setConfigEditable(true);
}

void Configurations::_showNotInstalled()
{
    _setStatusText(stateText(ServiceControlExitCode::stateNotInstalled));
    // Settled: nothing is under way that would change the state.
    _setBusy(false);
    m_start->setEnabled(false);
    m_stop->setEnabled(false);
    setConfigEditable(false);
}

void Configurations::_showStopped()
{
    _setStatusText(stateText(ServiceControlExitCode::stateStopped));
    // Stopped, but on its way up: nothing to start.
    if (const qint64 seconds = ServiceControlHelper::instance()->startUnderWay(); seconds >= 0) {
        _showStartUnderWay(seconds);
        return;
    }
    _setBusy(false);
    m_start->setEnabled(true);
    m_stop->setEnabled(false);
    setConfigEditable(true);
}

// A start is under way, another run's or this panel's own: busy as during
// a start of the panel's own, with the notice beside the animation, and
// nothing to start. One that has outlasted its starter's bound is held by
// no run any more and may never end: unless a command of the panel's own is
// under way, ■ stops it.
void Configurations::_showStartUnderWay(qint64 seconds)
{
    _setBusy(true);
    m_start->setEnabled(false);
    m_stop->setEnabled(ServiceStartNotice::outlastsStarter(seconds) && m_waiting == 0);
    setConfigEditable(false);
    _showStartNotice(seconds);
}

// While the panel is busy, what is under way stands beside the animation:
// a command of the panel's own (_showCommand), else a start (with what ■
// does about it once ■ is on); nothing when neither is.
void Configurations::_showStartNotice(qint64 seconds)
{
    if (m_progress->isHidden())
        return;
    if (commandTexts(m_command).asking) {
        _showCommand();
        return;
    }
    QString notice;
    if (ServiceStartNotice::outlastsStarter(seconds) && m_stop->isEnabled())
        notice = ServiceStartNotice::text(seconds) + QLatin1Char(' ')
                 + tr("That is longer than a start is waited for: \u25A0 stops it.");
    else if (seconds >= 0)
        notice = ServiceStartNotice::text(seconds);
    if (!notice.isEmpty())
        _setStatusText(notice);
    m_status->setVisible(!notice.isEmpty() || !m_closingText.isEmpty());
}

// A stopped service shown settled is shown again with or without the start
// under way; while a command or an operation of the panel's own is under
// way, the panel is busy already and only the notice changes: what follows
// that command shows the state.
void Configurations::_onStartUnderWayChanged(qint64 seconds)
{
    if (m_waiting == 0 && !isUpgradeUnderWay() && m_shownState == ServiceControlExitCode::stateStopped)
        _showStopped();
    else
        _showStartNotice(seconds);
}

// A state report: the view moves on when the state is not the one shown.
// An upgrade's steps show their own until they settle.
void Configurations::_onStateReported()
{
    if (m_waiting > 0) {
        m_reportedWhileWaiting = true;
        return;
    }
    if (isUpgradeUnderWay())
        return;
    const int state = ServiceControlHelper::instance()->currentState();
    if (state != m_shownState)
        slot_stateChanged(state);
}

void Configurations::slot_stateChanged(int state)
{
    if (state < ServiceControlExitCode::stateNotInstalled || state > ServiceControlExitCode::stateRunning)
        return;
    m_shownState = state;
    switch (state) {
    case ServiceControlExitCode::stateNotInstalled:
        _showNotInstalled();
        break;
    case ServiceControlExitCode::stateStopped:
        _showStopped();
        break;
    default:
        runDeferred(1);
        break;
    }
}

void Configurations::_onCommandFailed(int code, const QString &message, int exitCode)
{
    const ServiceControlFailure::Cause cause = ServiceControlFailure::classify(exitCode, message);
    // A run that was killed or ran out of time gave no verdict: what it
    // began may have been done, or may go on.
    const bool noVerdict = exitCode == -1;
    // The panel settles with the failed step's button available again.
    QString next;
    if (cause == ServiceControlFailure::AlreadyDone || noVerdict) {
        // The service may be where the command would take it: the view
        // only lagged behind, unless a fresh query finds it elsewhere.
        const int state = queryState();
        if (state == stateAfter(code)) {
            settle();
            return;
        }
        next = tr("\nAsked again, the service is %1.").arg(stateText(state));
    } else if (code == ServiceCommand::Start) {
        // Whether a start is under way is the word of a fresh query: a poll
        // may have seen the failed one under way.
        queryState();
    }
    QString what;
    switch (code) {
    case ServiceCommand::Start:
        what = noVerdict ? tr("The start of the service gave no verdict") : tr("The service could not be started");
        next += QStringLiteral("\n") + _afterFailedStart(cause, noVerdict);
        break;
    case ServiceCommand::Stop:
        what = tr("The service could not be stopped");
        next += QStringLiteral("\n") + adviceFor(cause, pressAgain(QStringLiteral("\u25A0")));
        break;
    default:
        what = tr("The service command failed");
        break;
    }
    // Settled first: the panel says no more that the command runs.
    settle();
    warn(QStringLiteral("%1: %2%3").arg(what, message, next));
}

void Configurations::settle()
{
    m_swUpgrade->setEnabled(true);
    _updateApply();
    const int state = ServiceControlHelper::instance()->currentState();
    if (state == ServiceControlExitCode::stateRunning) {
        m_shownState = state;
        _showRunning();
    } else {
        slot_stateChanged(state);
    }
}

void Configurations::on_btnServiceStart_clicked()
{
    if (m_waiting == 0 && !isUpgradeUnderWay())
        _runServiceCommand(ServiceCommand::Start);
}

void Configurations::on_btnServiceStop_clicked()
{
    if (m_waiting == 0 && !isUpgradeUnderWay())
        _runServiceCommand(ServiceCommand::Stop);
}

void Configurations::showBusy(const QString &text)
{
    _setBusy(true);
    m_start->setEnabled(false);
    m_stop->setEnabled(false);
    m_ok->setEnabled(false);
    m_swUpgrade->setEnabled(false);
    setConfigEditable(false);
    _setStatusText(text);
    m_status->setVisible(!text.isEmpty() || !m_closingText.isEmpty());
}

// ▶ or ■, waited for like every command of the panel's: a close meanwhile
// waits for its end and its box. A start refused because one is under way
// failed at nothing: the panel shows that start.
void Configurations::_runServiceCommand(int code)
{
    showBusy(QString());
    const int exitCode = runCommand(code == ServiceCommand::Start ? Command::Start : Command::Stop,
                                    [code](ServiceControlHelper &control) { return control.execAndWait(code); });
    if (exitCode == 0 || (code == ServiceCommand::Start && exitCode == ServiceControlExitCode::startUnderWay)) {
        queryState();
        settle();
        return;
    }
    _onCommandFailed(code, ServiceControlHelper::instance()->errorText(), exitCode);
}

// The public ini is written as the user; the rest of Apply (the copy, a
// changed start type, the restart of a running service) is one elevated
// command, waited for, after which the view shows what a fresh query finds.
void Configurations::on_btnOk_clicked()
{
    if (m_waiting > 0 || isUpgradeUnderWay())
        return;
    m_ok->setEnabled(false);
    if (!_writePublicIni()) {
        _updateApply();
        return;
    }
    showBusy(QString());
    // After a start whose elevated command failed, a service that is not
    // installed is set up as that start would have; any other is applied.
    const bool setUp = !m_ready && m_shownState == ServiceControlExitCode::stateNotInstalled;
    int applied = setUp ? _setUp() : _copying(Command::Apply, [](ServiceControlHelper &control) {
        const int code = control.apply();
        return std::make_pair(code, code == ServiceControlExitCode::done
                                        || code == ServiceControlExitCode::applyIncomplete);
    });
    // The set-up leaves another account's settings as they are: Apply
    // replaces them, as the start's box said.
    if (setUp && applied == ServiceControlExitCode::done
        && !SettingsOwnerNotice::find(ServiceControlHelper::instance()->outputText()).isEmpty())
        applied = _copyIni();
    // Read before the query below replaces it.
    const QString error = withStartNotice(ServiceControlHelper::instance()->errorText());
    m_copyPending = applied != ServiceControlExitCode::done && applied != ServiceControlExitCode::applyIncomplete
                    && applied != ServiceControlExitCode::setupIncomplete;
    m_ready = m_ready || !m_copyPending;
    // Copied: the service runs with this account's settings now.
    m_otherAccountsSettings = m_otherAccountsSettings && m_copyPending;
    m_otherOwner = otherSettingsOwner();
    m_ownsSettings = settingsOwnedHere();
    queryState();
    settle();
    _updateApply();
    if (m_copyPending)
        warn(_notCopiedText(error));
    else if (applied != ServiceControlExitCode::done)
        warn(QStringLiteral("%1\n%2").arg(
            error, adviceFor(ServiceControlFailure::classify(applied, error), _nextStepAfterApply())));
}

// After a start that failed or gave no verdict: ▶ again, unless a start is
// under way (the one a killed run made may go on), which keeps ▶ off and
// the panel busy until it has ended.
QString Configurations::_afterFailedStart(ServiceControlFailure::Cause cause, bool noVerdict) const
{
    const QString mayGoOn = noVerdict ? tr("The start it made may go on.") + QLatin1Char('\n') : QString();
    const qint64 seconds = ServiceControlHelper::instance()->startUnderWay();
    if (seconds < 0)
        return mayGoOn + adviceFor(cause, pressAgain(QStringLiteral("\u25B6")));
    return mayGoOn + ServiceStartNotice::text(seconds) + QLatin1Char(' ')
           + tr("The panel shows it until it has ended.");
}

// What to do after a failure of this cause; `retry` when trying again may
// mend it.
QString Configurations::adviceFor(ServiceControlFailure::Cause cause, const QString &retry) const
{
    // Trying again runs the same program, which root does not run.
    if (ServiceControlHelper::instance()->controlProgramRefused())
        cause = ServiceControlFailure::ProgramRefused;
    switch (cause) {
    case ServiceControlFailure::ProgramRefused:
        return tr("Install the programs as root with the install step (cmake --install <build folder>), which "
                  "puts them into %1, and start the controller from there.")
            .arg(QStringLiteral(PYLO_PROGRAM_INSTALL_FOLDER));
    case ServiceControlFailure::PortTaken:
        // The management program looks for the service on DaemonPort.
        return tr("End the program that holds the port and press \u25B6, or set another port, the same, as "
                  "port under [listener] and as DaemonPort under [Daemon] in %1, then start the controller "
                  "again and press \u25B6.")
            .arg(publicIniPath());
    case ServiceControlFailure::RunLockHeld:
        // Its text says to wait for the other run and try again.
        return QString();
    default:
        return retry;
    }
}

QString Configurations::pressAgain(const QString &button) const
{
    return m_closingText.isEmpty() ? tr("Press %1 to try again.").arg(button)
                                   : tr("Open the controller again and press %1 to try again.").arg(button);
}

// The settings were copied, but the service was not brought in line with
// them: what is left to do depends on where it stopped.
QString Configurations::_nextStepAfterApply() const
{
    switch (m_shownState) {
    case ServiceControlExitCode::stateNotInstalled:
        return tr("Start the controller again to install the service.");
    case ServiceControlExitCode::stateStopped:
        return tr("Mend what is named above, then start the service with \u25B6.");
    default:
        return tr("Stop the service with \u25A0 and start it with \u25B6 to have it take them.");
    }
}

// Nothing is applied while the start type is neither: one must be chosen,
// nor while an upgrade's steps decide what becomes of the service.
// A public ini changed since this account's last copy (edited by hand, as
// for a new password) has something to apply too.
void Configurations::_updateApply()
{
    m_iniChangedSinceCopy = copiedDigest().changedSinceCopy();
    m_ok->setEnabled(!m_upgradeSteps->isUnderWay() && _chosenStartType() != StartTypeSetting::Invalid
                     && (hasChanges() || m_copyPending || m_iniChangedSinceCopy));
}

// Each poll, while the panel waits for nothing, looks at what may change
// outside it: the public ini edited since its copy turns Apply on, and this
// account's settings taken over by another account's Apply are told once,
// with Apply on to take them back. An account whose settings were not in
// force is not told; the settings back by this account's own copy (a
// pylo-servicectl -apply in a terminal) end what was told.
void Configurations::_onPolled()
{
    if (m_waiting > 0) {
        _showCommand();
        return;
    }
    if (copiedDigest().changedSinceCopy() != m_iniChangedSinceCopy)
        _updateApply();
    const bool owned = m_ownsSettings;
    m_ownsSettings = settingsOwnedHere();
    if (m_ownsSettings && m_otherAccountsSettings) {
        m_otherAccountsSettings = false;
        m_copyPending = false;
        _updateApply();
    }
    const QString owner = otherSettingsOwner();
    if (owner == m_otherOwner)
        return;
    m_otherOwner = owner;
    if (owner.isEmpty() || !owned)
        return;
    m_otherAccountsSettings = true;
    m_copyPending = true;
    _updateApply();
    _tell(QMessageBox::Information, SettingsOwnerNotice::takenOverText(owner));
}

void Configurations::on_cbServiceStartType_currentIndexChanged(int)
{
    _showStartTypeHint();
    _updateApply();
}

void Configurations::_showStartTypeHint()
{
    m_startTypeHint->setText(startTypeHint(_chosenStartType()));
}

void Configurations::slot_onConfigChanged(int key, const QString &)
{
    _updateApply();
    if (key == ConfigHandlerKey::EnableAdCert) {
        // The page has just shown or hidden its directory settings: the
        // layouts that hold it forget the sizes they kept of it, so that the
        // panel is laid out afresh at its new size.
        for (QLayout *holder : findChildren<QLayout *>())
            holder->invalidate();
        emit sig_suggestedSizeChanged(suggestedSize());
    }
}

void Configurations::slot_onUpdateAvailable()
{
    m_swUpgrade->show();
    runDeferred(2);
}

// The installer has started: the upgrade's steps are over.
void Configurations::slot_onTerminateApp(int ms_delay)
{
    m_upgradeSteps->forget();
    QTimer::singleShot(ms_delay, qApp, &QCoreApplication::quit);
}

void Configurations::on_btnSwUpgrade_clicked(bool)
{
    CUpgrade::instance()->showDialog(this);
}

// Inside a window that is not on the screen yet, a box waits for it: it
// would stand alone at a corner of the screen before the window it belongs
// to.
void Configurations::_tell(QMessageBox::Icon icon, const QString &text)
{
    if (parentWidget() && !window()->isVisible()) {
        m_heldBoxes.append({icon, text});
        return;
    }
    ++m_boxesOpen;
    // A cause whose own text says what to do leaves no advice line.
    DialogSeam::current().messageBox(this, icon, kBoxTitle, text.trimmed(), QMessageBox::Ok, QMessageBox::Ok);
    --m_boxesOpen;
}

void Configurations::warn(const QString &text)
{
    _tell(QMessageBox::Warning, text);
}

void Configurations::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Once the window has been shown.
    if (!m_heldBoxes.isEmpty())
        QTimer::singleShot(0, this, [this] {
            const QList<QPair<QMessageBox::Icon, QString>> held = std::exchange(m_heldBoxes, {});
            for (const auto &[icon, text] : held)
                _tell(icon, text);
            if (std::exchange(m_upgradeCheckHeld, false))
                _checkForUpgrade();
        });
}
