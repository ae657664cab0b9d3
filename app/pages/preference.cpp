/*
 * Builds and runs the preference page: one form of group boxes for language, server port, client
 * session clean-up interval, directory login and the service controller launch. loadSettings reads
 * the stored values through ConfigHandler into the m_loaded snapshot and the widgets.
 * settingsChanged compares the widgets with that snapshot, and saveSettings writes the differences
 * back. Ok and Set ask for a restart when something changed, save, then restart; Ok with no change
 * still saves and hides the page. In service mode only the language is read back and written, and
 * the server, client and directory groups stay hidden.
 */
#include "app/pages/preference.h"

#include "app/watch/ControllerStart.h"
#include "desktop/DesktopPalette.h"
#include "desktop/DialogSeam.h"
#include "app/watch/ProcessChecker.h"
#include "desktop/ProcessLauncher.h"
#include "app/servicelink/ServiceHandler.h"
#include "common/ConfigHandler.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <iterator>

namespace {
// Fallback for combo indices outside kIntervalsMs; the reset button is enabled whenever the chosen
// interval differs from this value.
constexpr int kDefaultIntervalMs = 60000;
constexpr int kDefaultListeningPort = 8080;
// Heights of the main frame for what it shows.
constexpr int kServiceModeHeight = 170;
// Chosen by on_cbEnableAD_clicked and on_cbAdvancedOpt_clicked. In service mode loadSettings
// returns before calling them, so the frame keeps kServiceModeHeight.
constexpr int kDirectoryOffHeight = 290;
constexpr int kDirectoryOnHeight = 400;
constexpr int kAdvancedHeight = 470;
// loadSettings treats any stored flag other than exactly "True" as false; the comparison is
// case-sensitive.
const QString kTrue = QStringLiteral("True");
const QString kFalse = QStringLiteral("False");
const QString kLdap = QStringLiteral("ldap://");
const QString kLdaps = QStringLiteral("ldaps://");

// Sets the object name so that connectSlotsByName can bind the on_<name>_<signal> slots and the
// constructor's findChild calls can reach the widget; returns it so creation and naming fit in one
// expression.
template <typename Widget>
Widget *named(Widget *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QLabel *label(QWidget *parent, const char *name, const QString &text)
{
    return named(new QLabel(text, parent), name);
}

QPushButton *resetButton(QWidget *parent, const char *name)
{
    auto *button = named(new QPushButton(QStringLiteral("Reset"), parent), name);
    button->setToolTip(QStringLiteral("Reset to Default Value."));
    return button;
}

// Reads one key from the ConfigHandler singleton, passing fallback as its default.
QString configValue(int key, const QString &fallback)
{
    return ConfigHandler::instance()->value(key, fallback);
}

// Inverse of the == kTrue test in loadSettings, so a written flag reads back unchanged.
QString flagText(bool flag) { return flag ? kTrue : kFalse; }
}

// Maps a combo index to milliseconds. An index of -1 (no selection) or one past the table gives
// kDefaultIntervalMs.
int preference::expireIntervalMs(int index)
{
    return index >= 0 && index < int(std::size(kIntervalsMs)) ? kIntervalsMs[index] : kDefaultIntervalMs;
}

// m_localMode is fixed here; every later branch between the local and service layouts reads it.
preference::preference(QWidget *parent) : QWidget(parent), m_localMode(!ServiceHandler::isRemoteMode())
{
    setupForm();
    m_language->setEnabled(false);
    m_listeningPort->setReadOnly(true);
    findChild<QGroupBox *>(QStringLiteral("gbLanguage"))->hide();
    findChild<QPushButton *>(QStringLiteral("btn_set_report_server_port_default"))->hide();
    if (m_localMode) {
        findChild<QGroupBox *>(QStringLiteral("gbServiceConfig"))->hide();
    } else {
        // Service mode keeps only the language and service groups; the language group is hidden
        // just above, so only the controller launch remains visible.
        for (const char *group : {"gbServer", "gbClient", "gbMsAdAuth"})
            findChild<QGroupBox *>(QLatin1String(group))->hide();
        m_main->setFixedHeight(kServiceModeHeight);
    }
    // The controller is started from here at most once at a time.
    ProcessChecker *checker = ProcessChecker::instance();
    // stateChanged reports only changes, so the starting state is taken from isRunning on the next
    // line.
    connect(checker, &ProcessChecker::stateChanged, this, &preference::onControllerLaunchStateChanged);
    m_serviceConfigLaunch->setEnabled(!checker->isRunning());
}

preference::~preference()
{
    // The checker is a singleton that outlives this page, so every connection to this page is cut.
    disconnect(ProcessChecker::instance(), nullptr, this, nullptr);
}

// The group builders must create every named widget before connectSlotsByName runs at the end; a
// widget created later would get no slot connections.
void preference::setupForm()
{
    setObjectName(QStringLiteral("preference"));
    setWindowTitle(QStringLiteral("Form"));
    resize(601, 900);
    DesktopPalette::makePanel(this);
    m_main = named(new QFrame(this), "frmMain");
    m_main->setMinimumSize(400, 470);

    auto *column = new QVBoxLayout(m_main);
    QLabel *title = label(m_main, "lbTitle", QStringLiteral("Preference"));
    DesktopPalette::makeTitle(title);
    column->addWidget(title);
    column->addWidget(setupLanguageGroup());
    column->addWidget(setupServerGroup());
    column->addWidget(setupClientGroup());
    column->addWidget(setupDirectoryGroup());
    column->addWidget(setupServiceGroup());
    column->addStretch();
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(named(new QPushButton(QStringLiteral("Ok"), m_main), "btnOk"));
    buttons->addWidget(named(new QPushButton(QStringLiteral("Cancel"), m_main), "btnCancel"));
    column->addLayout(buttons);

    auto *page = new QVBoxLayout(this);
    page->addWidget(m_main);
    page->addStretch();
    QMetaObject::connectSlotsByName(this);
}

QGroupBox *preference::setupLanguageGroup()
{
    auto *group = named(new QGroupBox(QStringLiteral("Language")), "gbLanguage");
    group->setFixedHeight(60);
    m_language = named(new QComboBox(group), "cbLangID");
    // The entry's position is what loadSettings and saveSettings store as LanguageID.
    for (const char *name : {"English", "Español", "Deutsch", "Français", "Pусский", "中文 (简体)",
                             "中文 (繁體)", "日本語", "Polskie", "Italian", "Swedish", "Danish"})
        m_language->addItem(QString::fromUtf8(name));
    auto *row = new QHBoxLayout(group);
    row->addWidget(m_language, 1);
    row->addWidget(named(new QPushButton(QStringLiteral("Set"), group), "btnSetLanguage"));
    return group;
}

QGroupBox *preference::setupServerGroup()
{
    auto *group = named(new QGroupBox(QStringLiteral("Server")), "gbServer");
    m_listeningPort = named(new QSpinBox(group), "sbListeningPort");
    // A stored port outside 1025–65535 is clamped when shown.
    m_listeningPort->setRange(1025, 65535);
    m_listeningPort->setValue(kDefaultListeningPort);
    auto *row = new QHBoxLayout(group);
    row->addWidget(label(group, "lbListeningPort", QStringLiteral("Listening Port:")));
    row->addWidget(m_listeningPort);
    row->addWidget(resetButton(group, "btn_set_report_server_port_default"));
    row->addStretch();
    return group;
}

QGroupBox *preference::setupClientGroup()
{
    auto *group = named(new QGroupBox(QStringLiteral("Client")), "gbClient");
    m_expireInterval = named(new QComboBox(group), "cbSessionExpireInterval");
    // Filled before the slots are connected: selecting the first entry
    // must not count as a choice.
    m_expireInterval->addItems({QStringLiteral("1 Minute"), QStringLiteral("5 Minutes"),
                                QStringLiteral("10 Minutes"), QStringLiteral("30 Minutes"),
                                QStringLiteral("1 Hour"), QStringLiteral("1 Day")});
    // Starts disabled; loadSettings and the interval slot decide its state afterwards.
    m_resetExpireInterval = resetButton(group, "btnResetSessionExpireInterval");
    m_resetExpireInterval->setEnabled(false);
    auto *row = new QHBoxLayout(group);
    row->addWidget(label(group, "lbSessionExpireInterval", QStringLiteral("Session Clean-Up Interval:")));
    row->addWidget(m_expireInterval);
    row->addWidget(m_resetExpireInterval);
    row->addStretch();
    return group;
}

QGroupBox *preference::setupDirectoryGroup()
{
    auto *group = named(new QGroupBox(QStringLiteral("Microsoft Active Directory Authentication")), "gbMsAdAuth");
    m_enableAd = named(new QCheckBox(QStringLiteral("Enable AD Certification"), group), "cbEnableAD");

    // Shown only while the directory login is checked.
    m_adParams = named(new QWidget(group), "wgAdParams");
    m_adPort = named(new QComboBox(m_adParams), "cbServerPort");
    m_adPort->addItems({QStringLiteral("389"), QStringLiteral("636")});
    m_adUrl = named(new QLineEdit(m_adParams), "leServerUrl");
    m_adUrl->setPlaceholderText(QStringLiteral("ldap://directory.example.org"));
    m_adQueryBase = named(new QLineEdit(m_adParams), "leQueryBase");
    m_adQueryBase->setPlaceholderText(QStringLiteral("ou=us,dc=example,dc=com"));
    m_autoLogin = named(new QCheckBox(QStringLiteral("Login as current user"), m_adParams), "cbAutoLogin");
    m_advancedOpt = named(new QCheckBox(QStringLiteral("Advanced Options"), m_adParams), "cbAdvancedOpt");
    auto *grid = new QGridLayout(m_adParams);
    grid->addWidget(label(m_adParams, "lbServerPort", QStringLiteral("Server Port:")), 0, 0);
    grid->addWidget(m_adPort, 0, 1);
    grid->addWidget(label(m_adParams, "lbServerPortHint", QStringLiteral("(Default port : 389)")), 0, 2);
    grid->addWidget(label(m_adParams, "lbServerUrl", QStringLiteral("Server URL:")), 1, 0);
    grid->addWidget(m_adUrl, 1, 1);
    grid->addWidget(label(m_adParams, "lbServerUrlHint", QStringLiteral("(SSL login should be ldaps://)")), 1, 2);
    grid->addWidget(label(m_adParams, "lbQueryBase", QStringLiteral("Base:")), 2, 0);
    grid->addWidget(m_adQueryBase, 2, 1);
    grid->addWidget(label(m_adParams, "lbQueryBaseHint", QStringLiteral("(ex: ou=us,dc=example, dc=com)")), 2, 2);
    grid->addWidget(m_autoLogin, 3, 0, 1, 3);
    grid->addWidget(m_advancedOpt, 4, 0, 1, 3);

    // The directory service account is never stored: its fields stay empty,
    // and the connection test is not offered.
    m_advanced = named(new QWidget(m_adParams), "wgAdvancedOpt");
    auto *password = named(new QLineEdit(m_advanced), "lePassword");
    password->setEchoMode(QLineEdit::Password);
    auto *test = named(new QPushButton(QStringLiteral("Test connection"), m_advanced), "btnTestConn");
    auto *result = named(new QLineEdit(m_advanced), "leTestConnResult");
    test->hide();
    result->hide();
    auto *advanced = new QGridLayout(m_advanced);
    advanced->addWidget(label(m_advanced, "lbUserName", QStringLiteral("User Name:")), 0, 0);
    advanced->addWidget(named(new QLineEdit(m_advanced), "leUserName"), 0, 1);
    advanced->addWidget(label(m_advanced, "lbPassword", QStringLiteral("Password:")), 1, 0);
    advanced->addWidget(password, 1, 1);
    advanced->addWidget(test, 2, 0);
    advanced->addWidget(result, 2, 1);
    grid->addWidget(m_advanced, 5, 0, 1, 3);

    auto *column = new QVBoxLayout(group);
    column->addWidget(m_enableAd);
    column->addWidget(m_adParams);
    // Both start hidden; on_cbEnableAD_clicked and on_cbAdvancedOpt_clicked reveal them.
    m_adParams->hide();
    m_advanced->hide();
    return group;
}

QGroupBox *preference::setupServiceGroup()
{
    auto *group = named(new QGroupBox(QStringLiteral("DB Service Configuration")), "gbServiceConfig");
    m_serviceConfigLaunch = named(new QPushButton(QStringLiteral("Apply"), group), "btnServiceConfigLaunch");
    auto *row = new QHBoxLayout(group);
    row->addWidget(label(group, "lbServiceConfig", QStringLiteral("Configure by Service Controller")));
    row->addWidget(m_serviceConfigLaunch);
    row->addStretch();
    return group;
}

// Always returns 0. The snapshot is filled before any widget is set, so slots fired by
// setCurrentIndex cannot alter it.
int preference::loadSettings()
{
    // A missing key reads as an empty string, which toInt turns into 0, so the first language is
    // shown.
    m_loaded.languageIndex = configValue(ConfigHandlerKey::LanguageID, QString()).toInt();
    m_loaded.listeningPort = configValue(ConfigHandlerKey::port, QString()).toInt();
    m_loaded.adEnabled = configValue(ConfigHandlerKey::EnableAdCert, kFalse) == kTrue;
    m_loaded.adPort = configValue(ConfigHandlerKey::AdServerPort, QStringLiteral("389")).toInt();
    m_loaded.adUrl = configValue(ConfigHandlerKey::AdServerUrl, QString());
    m_loaded.adQueryBase = configValue(ConfigHandlerKey::AdServerQueryBase, QString());
    m_loaded.adAutoLogin = configValue(ConfigHandlerKey::EnableAdAutoLogin, kFalse) == kTrue;

    // In service mode the language is the only value applied to the form.
    m_language->setCurrentIndex(m_loaded.languageIndex);
    if (!m_localMode)
        return 0;
    m_listeningPort->setValue(m_loaded.listeningPort);
    // A stored port outside the spin box's range shows clamped; only a
    // change made on the page may ever be written back.
    m_shownPort = m_listeningPort->value();

    const int intervalMs = configValue(ConfigHandlerKey::DaemonClientSessionExpireInterval, QString()).toInt();
    // A stored interval that is not in the table, for example 120000, shows entry 0. The reset
    // button still follows the stored value, so it is enabled, and saving writes entry 0's value.
    const auto *entry = std::find(std::begin(kIntervalsMs), std::end(kIntervalsMs), intervalMs);
    m_expireInterval->setCurrentIndex(entry == std::end(kIntervalsMs) ? 0 : int(entry - std::begin(kIntervalsMs)));
    m_resetExpireInterval->setEnabled(intervalMs != kDefaultIntervalMs);

    m_enableAd->setChecked(m_loaded.adEnabled);
    // Any other port leaves the combo at its current entry.
    if (m_loaded.adPort == 389)
        m_adPort->setCurrentIndex(0);
    else if (m_loaded.adPort == 636)
        m_adPort->setCurrentIndex(1);
    // Set after the port combo: a port change rewrites the URL through
    // on_cbServerPort_currentIndexChanged, and this line restores the stored text.
    m_adUrl->setText(m_loaded.adUrl);
    m_adQueryBase->setText(m_loaded.adQueryBase);
    m_autoLogin->setChecked(m_loaded.adAutoLogin);

    // The page's own toggle handlers are reused to set visibility and height. When the login is
    // on, the second call hides the advanced widgets, which the enabling branch leaves as they
    // were.
    on_cbEnableAD_clicked(m_loaded.adEnabled);
    if (m_loaded.adEnabled)
        on_cbAdvancedOpt_clicked(false);
    return 0;
}

// Fired only by user clicks; loadSettings calls it directly. Turning the login off hides the
// parameters and the advanced options and sets the frame to kDirectoryOffHeight.
void preference::on_cbEnableAD_clicked(bool checked)
{
    if (checked) {
        m_adParams->show();
        m_advancedOpt->setChecked(false);
        m_advancedOpt->show();
        m_main->setFixedHeight(kDirectoryOnHeight);
        return;
    }
    m_adParams->hide();
    m_advancedOpt->hide();
    on_cbAdvancedOpt_clicked(false);
    m_main->setFixedHeight(kDirectoryOffHeight);
}

void preference::on_cbAdvancedOpt_clicked(bool checked)
{
    m_advanced->setVisible(checked);
    m_main->setFixedHeight(checked ? kAdvancedHeight : kDirectoryOnHeight);
}

void preference::on_cbAutoLogin_clicked(bool) {}

void preference::on_btnTestConn_clicked() {}

void preference::on_cbServerPort_currentIndexChanged(int index)
{
    QString url = m_adUrl->text().remove(QLatin1Char(' '));
    const QString &scheme = index == 1 ? kLdaps : kLdap;
    const QString &other = index == 1 ? kLdap : kLdaps;
    if (url.startsWith(other))
        url.replace(0, other.size(), scheme);
    else if (!url.startsWith(scheme))
        url.prepend(scheme);
    m_adUrl->setText(url);
}

// Entry 0 is taken as the default; if the index changes, the interval slot also runs and
// re-evaluates the button.
void preference::on_btnResetSessionExpireInterval_clicked(bool)
{
    m_resetExpireInterval->setEnabled(false);
    m_expireInterval->setCurrentIndex(0);
}

void preference::on_cbSessionExpireInterval_currentIndexChanged(int index)
{
    m_resetExpireInterval->setEnabled(expireIntervalMs(index) != kDefaultIntervalMs);
}

void preference::on_btn_set_report_server_port_default_clicked()
{
    m_listeningPort->setValue(kDefaultListeningPort);
}

// The port is compared with m_shownPort, so a clamped display alone counts as no change. The
// directory fields count only while the login is checked. The interval is not compared, so
// changing it alone saves without a restart prompt.
bool preference::settingsChanged() const
{
    if (m_language->currentIndex() != m_loaded.languageIndex)
        return true;
    if (!m_localMode)
        return false;
    if (m_listeningPort->value() != m_shownPort || m_enableAd->isChecked() != m_loaded.adEnabled)
        return true;
    if (!m_enableAd->isChecked())
        return false;
    return m_adPort->currentText().toInt() != m_loaded.adPort || m_adUrl->text() != m_loaded.adUrl
        || m_adQueryBase->text() != m_loaded.adQueryBase || m_autoLogin->isChecked() != m_loaded.adAutoLogin;
}

// Each write is attempted even after an earlier one fails, because setValue is evaluated before
// saved. The result is true only if every write succeeded.
bool preference::saveSettings()
{
    ConfigHandler *config = ConfigHandler::instance();
    bool saved = true;
    const auto write = [&](int key, const QString &text) { saved = config->setValue(key, text) && saved; };
    if (m_language->currentIndex() != m_loaded.languageIndex)
        write(ConfigHandlerKey::LanguageID, QString::number(m_language->currentIndex()));
    if (!m_localMode)
        return saved;
    if (m_listeningPort->value() != m_shownPort)
        write(ConfigHandlerKey::port, QString::number(m_listeningPort->value()));
    // Written on every local-mode save, changed or not.
    write(ConfigHandlerKey::DaemonClientSessionExpireInterval,
          QString::number(expireIntervalMs(m_expireInterval->currentIndex())));

    if (m_enableAd->isChecked() != m_loaded.adEnabled)
        write(ConfigHandlerKey::EnableAdCert, flagText(m_enableAd->isChecked()));
    // The directory settings are the page's only while the directory login
    // is on; the URL is kept as typed (the port alone chooses the transport).
    if (!m_enableAd->isChecked())
        return saved;
    // The combo holds only "389" and "636", so one of those is stored.
    write(ConfigHandlerKey::AdServerPort, QString::number(m_adPort->currentText().toInt()));
    write(ConfigHandlerKey::AdServerUrl, m_adUrl->text().trimmed());
    write(ConfigHandlerKey::AdServerQueryBase, m_adQueryBase->text());
    write(ConfigHandlerKey::EnableAdAutoLogin, flagText(m_autoLogin->isChecked()));
    return saved;
}

bool preference::confirmRestart()
{
    // True only when the user picks Ok; Cancel or closing the box gives false.
    return DialogSeam::current().messageBox(this, QMessageBox::Warning, QStringLiteral("Pylo DB Server"),
                                            tr("You must restart the program to apply these changes."),
                                            QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok)
        == QMessageBox::Ok;
}

bool preference::saveOrWarn()
{
    if (saveSettings())
        return true;
    DialogSeam::current().messageBox(this, QMessageBox::Warning, QStringLiteral("Pylo Kestrum DB Server"),
                                     QStringLiteral("The settings could not be saved."), QMessageBox::Ok,
                                     QMessageBox::Ok);
    return false;
}

// Confirmation comes first, so Cancel writes nothing. A failed save shows a warning and skips the
// restart.
void preference::applyWithRestart()
{
    if (!confirmRestart())
        return;
    if (!saveOrWarn())
        return;
    restartProgram();
}

void preference::on_btnOk_clicked()
{
    if (settingsChanged()) {
        applyWithRestart();
        return;
    }
    // With no change the page is still saved before hiding, and it stays open if saving fails.
    if (!saveOrWarn())
        return;
    hide();
}

// Acts only on a change, and then saves every changed setting, not just the language.
void preference::on_btnSetLanguage_clicked()
{
    if (settingsChanged())
        applyWithRestart();
}

void preference::on_btnCancel_clicked()
{
    hide();
}

void preference::on_btnServiceConfigLaunch_clicked(bool)
{
    startServiceController(this);
}

void preference::onControllerLaunchStateChanged(bool launched)
{
    // Keeps a second controller from being started while one is running.
    m_serviceConfigLaunch->setEnabled(!launched);
}
