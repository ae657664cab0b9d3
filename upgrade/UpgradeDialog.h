#pragma once

#include <QDialog>
#include <QMessageBox>
#include <QPixmap>
#include <QString>

#include <memory>

class Ui_UpgradeDialog;

// The small modal window through which the user takes an offered upgrade.
// It knows nothing of the network: it emits download(), install() and
// cancel(), and is told the offer, the progress and the end of the download.
//
// Views: offer (0) -> downloading / downloaded (1) -> install confirmation (2).
// While a download runs or waits to be installed, closing it asks first.
class UpgradeDialog : public QDialog
{
    Q_OBJECT

public:
    explicit UpgradeDialog(QWidget *parent = nullptr);
    ~UpgradeDialog() override;

    void setVersionInfo(int infoId, const QString &version, const QString &appName, qint64 appSize);
    // The download is complete and checked: offer the install.
    void showDownloaded();

    int actionState() const { return m_actionState; }

signals:
    void download();
    void install();
    void cancel();

public slots:
    // An information box; answered with OK it emits cancel().
    void showMsg(const QString &msg);
    void updateProgress(qint64 bytesReceived, qint64 bytesTotal);
    // The Escape key closes like the window's close button.
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;

private slots:
    void action();
    void closeDialog();

private:
    void _showDownloadView();
    void _showConfirmationView();
    QMessageBox::StandardButton _confirmAbort() const;

    std::unique_ptr<Ui_UpgradeDialog> ui;
    int m_actionState = 0;
    int m_infoId = 0;
    QString m_version;
    QString m_appName;
    qint64 m_appSize = 0;
    QPixmap m_imageOffer;
    QPixmap m_imageDownloading;
    QPixmap m_imageDownloaded;
    bool m_closing = false;
};
