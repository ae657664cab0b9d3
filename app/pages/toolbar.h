#pragma once

#include <QWidget>

class ListMenuButton;
class QLabel;
class QPushButton;

// The bar under the main window's title bar: the page menu (General), the
// Preference button, the version with the copyright line, and the
// "New version" button that appears once the update server offers an
// upgrade.
class toolbar : public QWidget
{
    Q_OBJECT

public:
    static constexpr const char *kPreference = "Preference";

    explicit toolbar(QWidget *parent = nullptr);

    // General and Preference together.
    void setMenuEnabled(bool enabled);
    void setUpgradeEnabled(bool enabled);

signals:
    // "Manage User", "Manage Device List" or "Preference".
    void onMenuItemSelected(QString item);

public slots:
    void on_btnPreference_clicked();
    void on_btnSwUpgrade_clicked();
    void onUpdateAvailable();
    void onTerminateApp(int ms_delay);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void setupForm();
    void startUpgradeCheck();

    ListMenuButton *m_general = nullptr;
    QPushButton *m_preference = nullptr;
    QLabel *m_version = nullptr;
    QPushButton *m_upgrade = nullptr;
};
