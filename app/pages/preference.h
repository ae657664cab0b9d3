#pragma once

#include <QWidget>

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

// The management program's own settings: in local mode the listening port,
// the session clean-up interval and the directory login of the in-process
// server; in service mode only the start of the service controller, which
// edits the service's settings. Settings read at start take effect after a
// restart, which the page offers.
class preference : public QWidget
{
    Q_OBJECT

public:
    // Session clean-up intervals in ms; the first one is the default.
    static constexpr int kIntervalsMs[] = {60000, 300000, 600000, 1800000, 3600000, 86400000};
    // The milliseconds of an interval entry; 60000 outside the list.
    static int expireIntervalMs(int index);

    explicit preference(QWidget *parent = nullptr);
    ~preference() override;

    // Fills the page from the settings; 0.
    int loadSettings();

public slots:
    void on_btnSetLanguage_clicked();
    void on_btn_set_report_server_port_default_clicked();
    void on_cbEnableAD_clicked(bool checked);
    void on_cbAdvancedOpt_clicked(bool checked);
    void on_cbAutoLogin_clicked(bool checked);
    void on_btnTestConn_clicked();
    void on_btnOk_clicked();
    void on_btnCancel_clicked();
    void on_cbServerPort_currentIndexChanged(int index);
    void on_btnServiceConfigLaunch_clicked(bool checked);
    void on_btnResetSessionExpireInterval_clicked(bool checked);
    void on_cbSessionExpireInterval_currentIndexChanged(int index);
    void onControllerLaunchStateChanged(bool launched);

private:
    struct Loaded
    {
        int languageIndex = 0;
        int listeningPort = 0;
        bool adEnabled = false;
        int adPort = 389;
        QString adUrl;
        QString adQueryBase;
        bool adAutoLogin = false;
    };

    void setupForm();
    QGroupBox *setupLanguageGroup();
    QGroupBox *setupServerGroup();
    QGroupBox *setupClientGroup();
    QGroupBox *setupDirectoryGroup();
    QGroupBox *setupServiceGroup();
    bool isLocalMode() const { return m_localMode; }

    // Does a setting that the server reads at start differ from the page?
    bool settingsChanged() const;
    // The restart question; true when confirmed.
    bool confirmRestart();
    // Writes the page's settings; false when one could not be written.
    bool saveSettings();
    // Saves; a failure is shown in a warning box and leaves the page open.
    bool saveOrWarn();
    // Saves, then restarts when a setting read at start changed.
    void applyWithRestart();

    bool m_localMode = true;
    Loaded m_loaded;
    // The port as the spin box showed it after loading.
    int m_shownPort = 0;
    QFrame *m_main = nullptr;
    QComboBox *m_language = nullptr;
    QSpinBox *m_listeningPort = nullptr;
    QComboBox *m_expireInterval = nullptr;
    QPushButton *m_resetExpireInterval = nullptr;
    QCheckBox *m_enableAd = nullptr;
    QWidget *m_adParams = nullptr;
    QComboBox *m_adPort = nullptr;
    QLineEdit *m_adUrl = nullptr;
    QLineEdit *m_adQueryBase = nullptr;
    QCheckBox *m_autoLogin = nullptr;
    QCheckBox *m_advancedOpt = nullptr;
    QWidget *m_advanced = nullptr;
    QPushButton *m_serviceConfigLaunch = nullptr;
};
