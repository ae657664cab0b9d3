#pragma once

#include "app/login/LoginCallback.h"
#include "app/login/RefusalGrounds.h"
#include "app/login/ServiceProblem.h"

#include <QDialog>
#include <QPoint>
#include <QTimer>
#include <QUrl>

class BackendLoginHandler;
class CustomQPushButton;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class ServiceStartQuery;
class slideshowwidget;
struct LoginResult;

// The first window of the management program: logs the power user in. The
// user name is never typed: the dialog finds the power user and locks the
// field, or offers to create the power user when there is none. In service
// mode a status page waits, testing the service once a second, until the
// service answers; it names the cause it knows (not running, starting, not
// reachable, certificate not trusted, private user refused: a password not
// copied yet, another account's settings in force, or different public
// folders, or logins from this machine held back, or, on this machine, the
// installed service on another port) and what to do. A refused private
// user is logged in again only when what decides the cause changed
// (RefusalGrounds), once the service answers again after a failed test, or
// when Test again is pressed: each refused login counts against every
// login from this machine, so after each refusal Test again stays off for
// the longest wait of the service's login throttle, and the page says why
// with the seconds left. The service
// controller can be started from there. The causes the settings' copies
// tell, and a start under way, are given for this machine's installed
// service only (its port as root records it): while nothing listens on its
// port, the service-control program is asked with each test whether a
// start is under way. The power user's forgotten password is reset with a
// password-reset file.
class login : public QDialog
{
    Q_OBJECT

public:
    enum Page { MainPage = 0, CreatePowerUserPage = 1, ConnectionStatusPage = 2 };

    // The handler is not owned (in practice the process's one).
    explicit login(BackendLoginHandler *handler, QWidget *parent = nullptr);
    ~login() override;

    // Chooses the page for the mode and what the service or the database says.
    void initLoginPage();

public slots:
    void slot_timeout();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private slots:
    void slot_btn_exit_clicked();
    void on_btnLogin_clicked();
    void on_btnCreatePowerUser_clicked();
    void on_btnForgotPassword_clicked();
    void on_btnConnectionStatus_clicked(bool checked);
    void on_btnTestAgain_clicked();
    void onControllerLaunchStateChanged(bool launched);
    void onStartQueryAnswered(qint64 seconds);

private:
    void buildForm();
    QWidget *buildMainPage();
    QWidget *buildCreatePowerUserPage();
    QWidget *buildConnectionStatusPage();
    void buildExitButton();
    void watchController();

    void performWidgetStyle(bool enable);
    void enableWritableWidgets(bool enable);
    void showResult(const QString &text, bool failure);
    void showPage(Page page);
    void focusPassword();
    // The service from the ini: host and port.
    static QUrl serviceUrl();
    void resetTesterAndChoosePage();
    void setServiceProblem(ServiceProblem::Cause cause);
    // Whether the service tested is this machine's installed service, by
    // the port root recorded for it (read anew with each answer).
    void judgeInstalledService();
    // A refused login of the private user counted against this machine:
    // Test again waits out the service's throttle before it is on again.
    void pauseTestAgain();
    // While Test again waits out the throttle, the page says why, with the
    // seconds left.
    void showTestAgainWait();
    // Logs the private user in with the ini's password (finding the power
    // user); its answer notes what decided it.
    void testPrivateUser();

    void showServiceProblem();
    void fitToPage();
    static int textHeight(const QLabel *label, int width);

    void createPowerUserLocally(const QString &name, const QString &password);
    void resetPasswordLocally(const QString &password);

    LoginCallback answerTo(void (*callback)(void *, const LoginResult *)) const;
    static login *fromContext(void *context);
    static void resultCallback(void *context, const LoginResult *result);
    static void resultCallback2(void *context, const LoginResult *result);
    static void resultCallback3(void *context, const LoginResult *result);
    static void resultCallback4(void *context, const LoginResult *result);
    static void resultCallback5(void *context, const LoginResult *result);
    void onLogin(const LoginResult &result);
    static QString failureText(const LoginResult &result);
    void onPowerUserSearch(const LoginResult &result);
    void onPowerUserCreated(const LoginResult &result);
    void onPasswordReset(const LoginResult &result);
    void onConnectionTest(const LoginResult &result);

    // 0: choose the page again; 1: test the service again.
    void deferredAction(int action);
    void scheduleDeferredAction(int action, int delayMs);
    static void deferredActionCallback(void *context, int action);

    BackendLoginHandler *m_handler;
    // Names this dialog to the handlers' answers (see fromContext).
    const quintptr m_number;
    QTimer m_animation;
    // The next connection test while the dialog waits for the service.
    QTimer m_retest;
    int m_ticks = 0;
    bool m_finished = false;
    ServiceProblem::Cause m_problem = ServiceProblem::NoAnswerYet;
    // Whether the service's host is this machine: the host is the ini's,
    // read once per run, so it is judged once.
    const bool m_serviceOnThisMachine;
    // The installed service's port as recorded at the connection test's
    // last answer (0: none), and whether it is the service tested.
    int m_installedPort = 0;
    bool m_testsInstalled = false;
    // After a refusal: Test again is off until it ends.
    QTimer m_testAgainPause;
    // Counts the pause's seconds down on the page.
    QTimer m_testAgainCountdown;
    // What decided the cause when the private user was last tested.
    RefusalGrounds m_testedGrounds;
    bool m_controllerRunning = false;
    ServiceStartQuery *m_startQuery = nullptr;
    // How long the start under way has lasted, as the last query said; -1
    // when none was found.
    qint64 m_startSeconds = -1;
    bool m_dragging = false;
    QPoint m_pressPosition;

    CustomQPushButton *m_exit = nullptr;
    QLabel *m_background = nullptr;
    QLabel *m_result = nullptr;
    QStackedWidget *m_pages = nullptr;
    QLineEdit *m_userName = nullptr;
    QLineEdit *m_password = nullptr;
    QPushButton *m_login = nullptr;
    QPushButton *m_forgotPassword = nullptr;
    QLineEdit *m_powerUser = nullptr;
    QLineEdit *m_powerUserPw = nullptr;
    QLineEdit *m_powerUserPwConfirm = nullptr;
    QPushButton *m_createPowerUser = nullptr;
    slideshowwidget *m_statusProgress = nullptr;
    QLabel *m_statusMessage = nullptr;
    QPushButton *m_configureService = nullptr;
    QPushButton *m_testAgain = nullptr;
    QLabel *m_testAgainWait = nullptr;
    slideshowwidget *m_statusNotify = nullptr;
};
