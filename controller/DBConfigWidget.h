#pragma once

#include "controller/ConfigWidgetBase.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

// The controller's settings page for the database service: its listening
// port (shown only), its session clean-up interval (kept but hidden) and
// its directory (AD) settings. Every change of a value is reported with
// onConfigChanged, except while the loaded texts are being stored.
class DBConfigWidget : public ConfigWidgetBase
{
    Q_OBJECT

public:
    explicit DBConfigWidget(QWidget *parent = nullptr);

    void notifyChanged(int key, const QString &text) override;
    void loadConfig(const QMap<int, QString> &config) override;
    void setEditable(bool editable) override;

    // The combo index of a session clean-up interval in milliseconds; 0 for
    // a value the list does not hold.
    static int sessionIntervalIndex(int ms);

signals:
    void onConfigChanged(int key, const QString &val);

private slots:
    void on_cbEnableAD_clicked(bool checked);
    void on_cbServerPort_currentIndexChanged(const QString &text);
    void on_leServerUrl_textChanged(const QString &text);
    void on_leQueryBase_textChanged(const QString &text);
    void on_btnResetSessionExpireInterval_clicked(bool checked);
    void on_cbSessionExpireInterval_currentIndexChanged(int index);

private:
    void _setupForm();
    void _connectForm();

    bool m_loading = false;
    QSpinBox *m_listeningPort = nullptr;
    QWidget *m_sessionCleanUp = nullptr;
    QComboBox *m_sessionExpireInterval = nullptr;
    QPushButton *m_resetSessionExpireInterval = nullptr;
    QCheckBox *m_enableAd = nullptr;
    QWidget *m_adParams = nullptr;
    QComboBox *m_serverPort = nullptr;
    QLineEdit *m_serverUrl = nullptr;
    QLineEdit *m_queryBase = nullptr;
};
