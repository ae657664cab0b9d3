/*
 * Builds the strip of controls under the main window's title: a light-styled page menu and
 * Preference button on the left, and a bold version label and a dark-styled upgrade button pushed
 * to the right. The constructor lays out the widgets, wires their signals, removes any leftover
 * upgrade hand-over file and then starts the upgrade check. The upgrade singleton's signals either
 * reveal the upgrade button or quit the application after a delay. Clicking the upgrade button
 * opens the upgrade dialog in-process in local mode; in remote mode the service controller runs
 * the upgrade. paintEvent fills the whole bar with the brand colour and outlines it.
 */
#include "app/pages/toolbar.h"

#include "desktop/DesktopPalette.h"
#include "desktop/ListMenuButton.h"
#include "app/watch/ServiceCtrLauncher.h"
#include "app/servicelink/ServiceHandler.h"
#include "desktop/VersionText.h"
#include "app/pages/GeneralMenuLayout.h"
#include "upgrade/UpgradeHandOver.h"
#include "upgrade/CUpgrade.h"
#include "upgrade/UpgradeServerSettings.h"

#include <QApplication>
#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>

namespace {

// Each state's text keeps at least 4.5:1 against every colour of its
// gradient, disabled buttons included.
const char kLightButtonStyle[] =
    "QPushButton{padding: 3px 8px; border: 2px solid #8C8C8F; border-radius: 4px; color: #231F20;"
    " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #F0F0F0, stop:1 #D1D4D4);}"
    "QPushButton:pressed{color: #FFFFFF;"
    " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #2372AD, stop:1 #1A5A8C);}"
    "QPushButton:hover:!pressed{color: #FFFFFF;"
    " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #5E5E5E, stop:1 #3F3F3F);}"
    "QPushButton:disabled{color: #2E2E2E;"
    " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #C0C0C0, stop:1 #A8A8A8);}";

// Used only for the upgrade button; it keeps the same 2px border but has 4px of vertical padding
// where the light style has 3px.
const char kDarkButtonStyle[] =
    "QPushButton{padding: 4px 8px; border: 2px solid #4b4b4c; border-radius: 4px; color: #e6e7e8;"
    " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #5A5A5A, stop:1 #323232);}"
    "QPushButton:pressed{color: #ffffff;"
    " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #2372AD, stop:1 #1A5A8C);}"
    "QPushButton:hover:!pressed{color: #ffffff; border-color: #58595b;"
    " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #404040, stop:1 #101010);}"
    "QPushButton:disabled{color: #262626;"
    " background: qlineargradient(x1:0, y1:0, x2:0, y2:1, stop:0 #A8A8A8, stop:1 #969696);}";

// One helper serves both ListMenuButton and QPushButton, so any Button type must take a parent
// widget and offer setText and setStyleSheet; the minimum height of 24 keeps buttons of both
// styles level in the row.
template <typename Button>
Button *makeButton(QWidget *parent, const char *name, const QString &text, const char *style)
{
    auto *button = new Button(parent);
    button->setObjectName(QLatin1String(name));
    button->setText(text);
    button->setMinimumHeight(24);
    button->setStyleSheet(QLatin1String(style));
    return button;
}

}

toolbar::toolbar(QWidget *parent) : QWidget(parent)
{
    setupForm();
    // Set after setupForm, because the label is created there with placeholder text.
    m_version->setText(VersionText::toolbarLine());
    m_version->setStyleSheet(DesktopPalette::lightTextStyle());
    m_general->setMenuLayout(new GeneralMenuLayout);
    // Signal-to-signal connection: a menu choice is re-emitted unchanged as the toolbar's own
    // onMenuItemSelected.
    connect(m_general, &ListMenuButton::onItemSelected, this, &toolbar::onMenuItemSelected);
    connect(m_preference, &QPushButton::clicked, this, &toolbar::on_btnPreference_clicked);
    connect(m_upgrade, &QPushButton::clicked, this, &toolbar::on_btnSwUpgrade_clicked);
    // It stays hidden until onUpdateAvailable shows it.
    m_upgrade->hide();
    // The leftover is removed before the check starts, so a hand-over file from an earlier run is
    // gone before a new offer can be written.
    UpgradeHandOver::removeLeftOver();
    startUpgradeCheck();
}

void toolbar::setupForm()
{
    setObjectName(QStringLiteral("toolbar"));
    setWindowTitle(QStringLiteral("Form"));
    resize(610, 36);
    auto *row = new QHBoxLayout(this);
    row->setObjectName(QStringLiteral("horizontalLayout_2"));
    // The default left and right margins are kept; only the top and bottom are set to 6px.
    const QMargins margins = row->contentsMargins();
    row->setContentsMargins(margins.left(), 6, margins.right(), 6);

    m_general = makeButton<ListMenuButton>(this, "btnGeneral", QStringLiteral("General"), kLightButtonStyle);
    m_preference = makeButton<QPushButton>(this, "btnPreference", QStringLiteral("Preference"),
                                           kLightButtonStyle);
    m_version = new QLabel(QStringLiteral("TextLabel"), this);
    m_version->setObjectName(QStringLiteral("lbVersion"));
    QFont bold = m_version->font();
    bold.setBold(true);
    m_version->setFont(bold);
    m_upgrade = makeButton<QPushButton>(this, "btnSwUpgrade", QStringLiteral("New version"),
                                        kDarkButtonStyle);
    m_upgrade->setIcon(QIcon(QStringLiteral(":/resources/images/exclamation.png")));

    row->addWidget(m_general);
    row->addWidget(m_preference);
    // The stretch takes the free width, so the version label and the upgrade button sit at the
    // right end.
    row->addStretch(1);
    row->addWidget(m_version);
    row->addWidget(m_upgrade);
}

void toolbar::startUpgradeCheck()
{
    CUpgrade *upgrade = CUpgrade::instance();
    // Both connections are made before checkForUpgrade, so even a signal emitted during that call
    // reaches the toolbar.
    connect(upgrade, &CUpgrade::sigUpgradeAvailable, this, &toolbar::onUpdateAvailable);
    connect(upgrade, &CUpgrade::sigCloseMainApp, this, &toolbar::onTerminateApp);
    const bool staging = UpgradeServerSettings::stagingRequested();
    qDebug() << "stagingEnabled" << staging;
    upgrade->checkForUpgrade(VersionText::upgradeQuery(), staging);
}

void toolbar::setMenuEnabled(bool enabled)
{
    m_general->setEnabled(enabled);
    m_preference->setEnabled(enabled);
}

void toolbar::setUpgradeEnabled(bool enabled)
{
    m_upgrade->setEnabled(enabled);
}

void toolbar::on_btnPreference_clicked()
{
    // The Preference button goes through the same signal as the menu items, with the same
    // "Preference" text.
    emit onMenuItemSelected(QString::fromLatin1(kPreference));
}

void toolbar::on_btnSwUpgrade_clicked()
{
    if (!ServiceHandler::isRemoteMode()) {
        CUpgrade::instance()->showDialog(this);
        return;
    }
    // The controller, which may stop and remove the service, runs the
    // upgrade; it finds the offer in the hand-over file. A file that
    // cannot be written does not keep the controller from starting.
    ServiceCtrLauncher::confirmAndStart(this, [] {
        UpgradeHandOver::write(CUpgrade::instance()->upgradeInfoJson());
        return true;
    });
}

void toolbar::onUpdateAvailable()
{
    m_upgrade->show();
}

void toolbar::onTerminateApp(int ms_delay)
{
    // The quit is queued on the application object after ms_delay milliseconds; a delay of 0 quits
    // on the next pass of the event loop.
    QTimer::singleShot(ms_delay, qApp, &QCoreApplication::quit);
}

void toolbar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillRect(rect(), DesktopPalette::kBrandBar);
    painter.setPen(QColor(QStringLiteral("#8C8C8F")));
    painter.setBrush(Qt::NoBrush);
    // The outline is drawn two pixels short of the width and height, so its right and bottom edges
    // fall inside the widget over the filled background.
    painter.drawRect(0, 0, width() - 2, height() - 2);
}
