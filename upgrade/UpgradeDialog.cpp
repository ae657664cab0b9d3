/*
 * Implements the upgrade dialog. The constructor builds the window from its generated form.
 * setVersionInfo() fills in the offer view. action() moves m_actionState from 0 to 1 to 2,
 * switching views and emitting download() and then install(). updateProgress() maps byte counts
 * onto a fixed bar range. closeEvent() and reject() route every way of closing through one path
 * that asks before dropping a download in state 1.
 */
#include "upgrade/UpgradeDialog.h"

#include "ui_UpgradeDialog.h"

#include <QCloseEvent>

namespace {

// Fine enough for a smooth bar, small enough that no size overflows it.
constexpr int kProgressSteps = 1000;

// The message boxes get a title bar without close or minimise buttons and stay above other
// windows.
constexpr Qt::WindowFlags kBoxFlags =
    Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint;

} // namespace

// Q_INIT_RESOURCE cannot be used inside a namespace, so it sits in this file-level function.
static void initUpgradeResources()
{
    Q_INIT_RESOURCE(upgrade);
}

UpgradeDialog::UpgradeDialog(QWidget *parent)
    : QDialog(parent), ui(std::make_unique<Ui_UpgradeDialog>())
{
    initUpgradeResources();
    ui->setupUi(this);
    // They show what the update server or the hand-over file says.
    ui->versionLabel->setTextFormat(Qt::PlainText);
    ui->messageLabel->setTextFormat(Qt::PlainText);
    m_imageOffer.load(QStringLiteral(":/resources/images/upgrade_1.png"));
    m_imageDownloading.load(QStringLiteral(":/resources/images/upgrade_2.png"));
    m_imageDownloaded.load(QStringLiteral(":/resources/images/upgrade_3.png"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    connect(ui->actionButton, &QPushButton::clicked, this, &UpgradeDialog::action);
    connect(ui->cancelButton, &QPushButton::clicked, this, &UpgradeDialog::closeDialog);
}

UpgradeDialog::~UpgradeDialog() = default;

void UpgradeDialog::setVersionInfo(int infoId, const QString &version, const QString &appName,
                                   qint64 appSize)
{
    m_infoId = infoId;
    m_version = version;
    m_appName = appName;
    m_appSize = appSize;
    ui->versionLabel->setText(version);
    ui->progressbar->hide();
    ui->progressbar->setTextVisible(false);
    ui->progressLabel->clear();
    ui->progressLabel->hide();
    ui->label_image->setPixmap(m_imageOffer);
    ui->actionButton->setText(tr("Download"));
    ui->cancelButton->setText(tr("Cancel"));
}

void UpgradeDialog::showDownloaded()
{
    // The dialog stays in state 1, so closing still asks. The action button, disabled in the
    // download view, becomes usable here so the next action() moves to the confirmation.
    ui->messageLabel->setText(QStringLiteral("%1 %2 %3")
                                  .arg(m_appName, tr("is downloaded."),
                                       tr("Click on Install to install this new software.")));
    ui->actionButton->setEnabled(true);
    ui->cancelButton->setDefault(false);
    ui->actionButton->setDefault(true);
    ui->label_image->setPixmap(m_imageDownloaded);
}

void UpgradeDialog::showMsg(const QString &msg)
{
    QMessageBox box(QMessageBox::Information, QString(), msg, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::Ok);
    box.setWindowFlags(kBoxFlags);
    if (box.exec() == QMessageBox::Ok)
        emit cancel();
}

void UpgradeDialog::updateProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    // Both counts being zero carries no information, so the bar keeps its busy look from the
    // download view.
    if (bytesReceived == 0 && bytesTotal == 0)
        return;
    // The label prefers the offered size, while the bar prefers the transfer's own size. With 500
    // bytes received, a transfer total of 0 and an offered size of 2000, the total is 2000, the
    // bar shows 250 of 1000 and the label reads "25%  (500 / 2000)".
    const qint64 shownTotal = m_appSize != 0 ? m_appSize : bytesTotal;
    // Without a size from the transfer, the offered size stands in for it.
    const qint64 total = bytesTotal > 0 ? bytesTotal : m_appSize;
    // With no known size, a 0..0 range turns the bar into a busy indicator and the label shows raw
    // bytes.
    if (total <= 0) {
        ui->progressbar->setRange(0, 0);
        ui->progressLabel->setText(QString::number(bytesReceived));
        return;
    }
    // Clamping keeps the bar and percentage within range when more bytes arrive than the total. It
    // also bounds done * kProgressSteps to total * 1000.
    const qint64 done = qBound<qint64>(0, bytesReceived, total);
    ui->progressbar->setRange(0, kProgressSteps);
    ui->progressbar->setValue(int(done * kProgressSteps / total));
    ui->progressLabel->setText(QStringLiteral("%1%  (%2 / %3)")
                                   .arg(done * 100 / total)
                                   .arg(bytesReceived)
                                   .arg(shownTotal));
}

void UpgradeDialog::closeEvent(QCloseEvent *event)
{
    // Only state 1 (downloading or downloaded) asks. Cancel in the box ignores the close and keeps
    // the dialog open.
    if (m_actionState == 1) {
        if (_confirmAbort() != QMessageBox::Ok) {
            event->ignore();
            return;
        }
        emit cancel();
    }
    // QDialog::closeEvent calls reject(), which is overridden to call close(). The flag makes that
    // inner call go straight to QDialog::reject instead of recursing.
    m_closing = true;
    QDialog::closeEvent(event);
    m_closing = false;
}

void UpgradeDialog::action()
{
    // In state 1 the button stays disabled until showDownloaded(). In state 2 close() no longer
    // asks, because only state 1 guards it.
    switch (m_actionState) {
    case 0:
        m_actionState = 1;
        _showDownloadView();
        emit download();
        break;
    case 1:
        m_actionState = 2;
        _showConfirmationView();
        break;
    default:
        emit install();
        close();
        break;
    }
}

void UpgradeDialog::closeDialog()
{
    close();
}

void UpgradeDialog::reject()
{
    if (m_closing)
        QDialog::reject();
    else
        close();
}

void UpgradeDialog::_showDownloadView()
{
    ui->messageLabel->setText(QStringLiteral("%1 : %2").arg(tr("Downloading"), m_appName));
    ui->actionButton->setText(tr("Install"));
    ui->actionButton->setEnabled(false);
    ui->versionLabel->hide();
    ui->progressbar->show();
    ui->progressLabel->show();
    ui->label_image->setPixmap(m_imageDownloading);
    ui->progressbar->setRange(0, 0);
}

void UpgradeDialog::_showConfirmationView()
{
    ui->messageLabel->setText(
        tr("Installation will stop your current server. Do you want to continue?"));
    ui->actionButton->setText(tr("Continue"));
    ui->progressbar->hide();
    ui->progressLabel->hide();
}

QMessageBox::StandardButton UpgradeDialog::_confirmAbort() const
{
    QMessageBox box(QMessageBox::Question, QString(),
                    tr("Are you sure you want to abort the software upgrade?"),
                    QMessageBox::Ok | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
    box.setWindowFlags(kBoxFlags);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}
