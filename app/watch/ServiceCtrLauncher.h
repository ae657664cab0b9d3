#pragma once

#include <QDialog>

#include <functional>

class QPushButton;

// Asks before the service controller is started for an upgrade. "Apply" is
// enabled only while the controller does not run (ProcessChecker).
class ServiceCtrLauncher : public QDialog
{
    Q_OBJECT

public:
    explicit ServiceCtrLauncher(QWidget *parent = nullptr);
    ~ServiceCtrLauncher() override;

    // Runs the dialog modally (through the dialog seam). When it is
    // accepted and the controller can be started, calls prepare (when
    // given; false from it stops there) and then starts the controller;
    // a missing controller is reported by a warning. true when the
    // controller was started.
    static bool confirmAndStart(QWidget *parent, const std::function<bool()> &prepare = {});

private slots:
    void on_btnOk_clicked(bool checked);
    void on_btnCancel_clicked(bool checked);
    void onControllerLaunchStateChanged(bool launched);

private:
    void buildForm();

    QPushButton *m_ok = nullptr;
};
