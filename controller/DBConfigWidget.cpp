/*
 * Builds and runs the controller's settings form for the database service on top of
 * ConfigWidgetBase. The constructor lays out the widgets in code, wires their signals to the on_
 * slots and then fills the interval list. Each slot turns a user edit into a key and text passed
 * to setValue. loadConfig sets the controls from a key-to-text map, then stores the loaded texts
 * with m_loading raised so that notifyChanged stays silent for them. setEditable enables or
 * disables the controls as one group.
 */
#include "controller/DBConfigWidget.h"

#include "common/ConfigHandlerKey.h"
#include "desktop/DesktopPalette.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <initializer_list>
#include <iterator>

namespace {
// One choice in the session clean-up list: its length in milliseconds and an untranslated label,
// which goes through tr when the item is added.
struct SessionInterval
{
    int ms;
    const char *label;
};

// The order here is the combo's item order, so a table index is a combo index. The first entry
// equals defaultSessionIntervalMs, which the reset button and the index-0 fallbacks rely on.
constexpr SessionInterval sessionIntervals[] = {
    {60000, "1 Minute"},   {300000, "5 Minutes"},  {600000, "10 Minutes"},
    {1800000, "30 Minutes"}, {3600000, "1 Hour"},  {86400000, "1 Day"},
};
constexpr int sessionIntervalCount = int(std::size(sessionIntervals));
constexpr int defaultSessionIntervalMs = 60000;
// Equals the first server-port item, so loadConfig maps it to combo index 0.
const QString defaultAdPort = QStringLiteral("389");

// Object names are what the style sheets' # selectors match, as #wgAdParams does below.
QLabel *label(QWidget *parent, const char *name, const QString &text)
{
    auto *result = new QLabel(text, parent);
    result->setObjectName(QLatin1String(name));
    return result;
}

template <typename Widget>
Widget *named(Widget *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}
}

// Connections are made only after the form is built, so the example texts and port items set
// during setup store nothing.
DBConfigWidget::DBConfigWidget(QWidget *parent) : ConfigWidgetBase(parent)
{
    _setupForm();
    _connectForm();
    // Adding the first interval selects it, which stores the default
    // interval before anyone listens.
    for (const SessionInterval &interval : sessionIntervals)
        m_sessionExpireInterval->addItem(QIcon(), tr(interval.label));
    // The row stays hidden, yet its combo is still loaded, stored and reset like the visible
    // controls.
    m_sessionCleanUp->hide();
}

void DBConfigWidget::_setupForm()
{
    setObjectName(QStringLiteral("DBConfigWidget"));
    setWindowTitle(QStringLiteral("Form"));
    setStyleSheet(QStringLiteral("QPushButton{border: 1px solid rgb(120, 120, 120); border-radius: 4px;"
                                 " padding: 2px 10px; background-color: rgb(240, 240, 240);}"
                                 "QPushButton:disabled{color: %1;}").arg(DesktopPalette::kMutedInk.name()));

    m_listeningPort = named(new QSpinBox(this), "sbListeningPort");
    m_listeningPort->setReadOnly(true);
    // Shown, never edited here, and it looks so: plain text, no arrows, no
    // focus, no field.
    m_listeningPort->setButtonSymbols(QAbstractSpinBox::NoButtons);
    m_listeningPort->setFocusPolicy(Qt::NoFocus);
    m_listeningPort->setFrame(false);
    m_listeningPort->setStyleSheet(QStringLiteral("QSpinBox { background: transparent; border: none; }"));
    m_listeningPort->setToolTip(tr("The port the service listens on, from its settings; it is not changed here."));
    // Covers every TCP port number. The value 8080 is shown only until loadConfig sets the loaded
    // one.
    m_listeningPort->setRange(0, 65535);
    m_listeningPort->setValue(8080);
    auto *portRow = new QHBoxLayout;
    portRow->addWidget(label(this, "lbListeningPort", tr("Listening Port:")));
    portRow->addWidget(m_listeningPort);
    portRow->addStretch();

    m_sessionCleanUp = named(new QWidget(this), "wgSessionCleanUp");
    m_sessionExpireInterval = named(new QComboBox(m_sessionCleanUp), "cbSessionExpireInterval");
    m_resetSessionExpireInterval =
        named(new QPushButton(tr("Reset"), m_sessionCleanUp), "btnResetSessionExpireInterval");
    m_resetSessionExpireInterval->setToolTip(tr("Reset to Default Value."));
    // The row's layout belongs to m_sessionCleanUp, so hiding that one widget hides the label,
    // combo and button together.
    auto *sessionRow = new QHBoxLayout(m_sessionCleanUp);
    sessionRow->setContentsMargins(0, 0, 0, 0);
    sessionRow->addWidget(label(m_sessionCleanUp, "label_12", tr("Session Clean-Up Interval:")));
    sessionRow->addWidget(m_sessionExpireInterval);
    sessionRow->addWidget(m_resetSessionExpireInterval);
    sessionRow->addStretch();

    auto *adBase = named(new QWidget(this), "wgAdParamsBase");
    m_enableAd = named(new QCheckBox(tr("Enable AD Certification"), adBase), "cbEnableAD");
    m_adParams = named(new QWidget(adBase), "wgAdParams");
    m_adParams->setStyleSheet(QStringLiteral("#wgAdParams{border: 2px solid; border-radius: 6px;"
                                             " background-color: rgb(210, 210, 210);}"));
    // Without this attribute a plain QWidget does not paint the style sheet's border and
    // background.
    m_adParams->setAttribute(Qt::WA_StyledBackground);
    m_serverPort = named(new QComboBox(m_adParams), "cbServerPort");
    // loadConfig relies on this item order: index 0 for 389 and index 1 for any other text.
    m_serverPort->addItems({QStringLiteral("389"), QStringLiteral("636")});
    m_serverUrl = named(new QLineEdit(QStringLiteral("ldaps://directory.example.org"), m_adParams), "leServerUrl");
    m_queryBase = named(new QLineEdit(QStringLiteral("OU=Staff,dc=example,dc=org"), m_adParams), "leQueryBase");
    auto *adGrid = new QGridLayout(m_adParams);
    adGrid->addWidget(label(m_adParams, "label", tr("Server Port:")), 0, 0);
    adGrid->addWidget(m_serverPort, 0, 1);
    adGrid->addWidget(label(m_adParams, "label_2", tr("(Default port : 389)")), 0, 2);
    adGrid->addWidget(label(m_adParams, "label_3", tr("Server URL:")), 1, 0);
    adGrid->addWidget(m_serverUrl, 1, 1);
    adGrid->addWidget(label(m_adParams, "label_4", tr("(SSL login should be ldaps://)")), 1, 2);
    adGrid->addWidget(label(m_adParams, "label_6", tr("Base:")), 2, 0);
    adGrid->addWidget(m_queryBase, 2, 1);
    adGrid->addWidget(label(m_adParams, "label_7", tr("(ex: ou=us,dc=example, dc=com)")), 2, 2);
    // Shown only while the AD checkbox is checked, whether set by loadConfig or by
    // on_cbEnableAD_clicked.
    m_adParams->hide();
    auto *adColumn = new QVBoxLayout(adBase);
    adColumn->setContentsMargins(0, 0, 0, 0);
    adColumn->addWidget(m_enableAd);
    adColumn->addWidget(m_adParams);

    auto *page = new QVBoxLayout(this);
    page->addLayout(portRow);
    page->addWidget(m_sessionCleanUp);
    page->addWidget(adBase);
    page->addStretch();
}

void DBConfigWidget::_connectForm()
{
    connect(m_enableAd, &QCheckBox::clicked, this, &DBConfigWidget::on_cbEnableAD_clicked);
    // The lambda passes the slot the item text, so the stored port is the text shown, such as 636,
    // rather than the index.
    connect(m_serverPort, &QComboBox::currentIndexChanged, this,
            [this](int index) { on_cbServerPort_currentIndexChanged(m_serverPort->itemText(index)); });
    connect(m_serverUrl, &QLineEdit::textChanged, this, &DBConfigWidget::on_leServerUrl_textChanged);
    connect(m_queryBase, &QLineEdit::textChanged, this, &DBConfigWidget::on_leQueryBase_textChanged);
    connect(m_resetSessionExpireInterval, &QPushButton::clicked, this,
            &DBConfigWidget::on_btnResetSessionExpireInterval_clicked);
    connect(m_sessionExpireInterval, &QComboBox::currentIndexChanged, this,
            &DBConfigWidget::on_cbSessionExpireInterval_currentIndexChanged);
}

// A linear search of the table. For example, 300000 gives 1, while 120000, 0 or a negative value
// falls back to 0, the one-minute item.
int DBConfigWidget::sessionIntervalIndex(int ms)
{
    for (int index = 0; index < sessionIntervalCount; ++index) {
        if (sessionIntervals[index].ms == ms)
            return index;
    }
    return 0;
}

// Emits only while m_loading is clear; loadConfig raises it around its final stores.
void DBConfigWidget::notifyChanged(int key, const QString &text)
{
    if (!m_loading)
        emit onConfigChanged(key, text);
}

void DBConfigWidget::loadConfig(const QMap<int, QString> &config)
{
    // A missing or non-numeric port text becomes 0 here, which the spin box range admits.
    m_listeningPort->setValue(config.value(ConfigHandlerKey::port).toInt());
    const int intervalMs = config.value(ConfigHandlerKey::DaemonClientSessionExpireInterval).toInt();
    // When the index actually changes, the interval slot runs and stores the listed value; the
    // stores below then replace it with the loaded text.
    m_sessionExpireInterval->setCurrentIndex(sessionIntervalIndex(intervalMs));
    // Judged on the loaded number, not on the index. A missing key gives 0, so the combo shows 1
    // Minute while reset is enabled.
    m_resetSessionExpireInterval->setEnabled(intervalMs != defaultSessionIntervalMs);
    // Only the exact text True checks the box; true or 1 leave it unchecked. setChecked does not
    // emit clicked, so visibility is set on the next line instead.
    m_enableAd->setChecked(config.value(ConfigHandlerKey::EnableAdCert) == QLatin1String("True"));
    m_adParams->setVisible(m_enableAd->isChecked());
    const QString adPort = config.value(ConfigHandlerKey::AdServerPort);
    // An empty text or 389 selects 389. Any other text, such as 1389, selects 636, while the
    // stored value below keeps 1389.
    m_serverPort->setCurrentIndex(adPort.isEmpty() || adPort == defaultAdPort ? 0 : 1);
    m_serverUrl->setText(config.value(ConfigHandlerKey::AdServerUrl));
    m_queryBase->setText(config.value(ConfigHandlerKey::AdServerQueryBase));

    // The values are the loaded texts, even where a control cannot show
    // them (a port other than the two offered, an interval not listed).
    m_loading = true;
    setValue(ConfigHandlerKey::port, config.value(ConfigHandlerKey::port));
    setValue(ConfigHandlerKey::EnableAdCert, config.value(ConfigHandlerKey::EnableAdCert));
    // An absent port is stored as 389 to match the item shown. The other keys keep their loaded
    // texts, empty ones included.
    setValue(ConfigHandlerKey::AdServerPort, adPort.isEmpty() ? defaultAdPort : adPort);
    setValue(ConfigHandlerKey::AdServerUrl, config.value(ConfigHandlerKey::AdServerUrl));
    setValue(ConfigHandlerKey::AdServerQueryBase, config.value(ConfigHandlerKey::AdServerQueryBase));
    setValue(ConfigHandlerKey::DaemonClientSessionExpireInterval,
             config.value(ConfigHandlerKey::DaemonClientSessionExpireInterval));
    m_loading = false;
}

void DBConfigWidget::setEditable(bool editable)
{
    for (QWidget *control : std::initializer_list<QWidget *>{m_listeningPort, m_enableAd, m_serverPort,
                                                             m_serverUrl, m_queryBase, m_sessionExpireInterval})
        control->setEnabled(editable);
    // The reset button follows the combo: it is enabled only for a listed item past the first, so
    // index 0, an index of -1 (no selection) or a read-only form disables it.
    const int index = m_sessionExpireInterval->currentIndex();
    m_resetSessionExpireInterval->setEnabled(editable && index >= 1 && index < sessionIntervalCount);
}

// clicked comes only from the user, not from setChecked. True and False are the texts that
// loadConfig tests for.
void DBConfigWidget::on_cbEnableAD_clicked(bool checked)
{
    m_adParams->setVisible(checked);
    setValue(ConfigHandlerKey::EnableAdCert, checked ? QStringLiteral("True") : QStringLiteral("False"));
}

void DBConfigWidget::on_cbServerPort_currentIndexChanged(const QString &text)
{
    setValue(ConfigHandlerKey::AdServerPort, text);
}

void DBConfigWidget::on_leServerUrl_textChanged(const QString &text)
{
    setValue(ConfigHandlerKey::AdServerUrl, text);
}

void DBConfigWidget::on_leQueryBase_textChanged(const QString &text)
{
    setValue(ConfigHandlerKey::AdServerQueryBase, text);
}

void DBConfigWidget::on_btnResetSessionExpireInterval_clicked(bool)
{
    m_resetSessionExpireInterval->setEnabled(false);
    m_sessionExpireInterval->setCurrentIndex(0);
    // Stored here as well because setCurrentIndex(0) emits nothing when index 0 is already
    // current. When the index did change, the slot has already stored the same 60000.
    setValue(ConfigHandlerKey::DaemonClientSessionExpireInterval, QString::number(defaultSessionIntervalMs));
}

void DBConfigWidget::on_cbSessionExpireInterval_currentIndexChanged(int index)
{
    // A cleared combo (-1) or an index past the table counts as the default of 60000. Index 4, for
    // example, gives 3600000 and enables reset.
    const int ms = index >= 0 && index < sessionIntervalCount ? sessionIntervals[index].ms
                                                               : defaultSessionIntervalMs;
    m_resetSessionExpireInterval->setEnabled(ms != defaultSessionIntervalMs);
    setValue(ConfigHandlerKey::DaemonClientSessionExpireInterval, QString::number(ms));
}
