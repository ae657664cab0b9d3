#include "app/login/login.h"

#include "app/login/BackendLoginHandler.h"
#include "app/watch/ControllerStart.h"
#include "app/login/CustomQPushButton.h"
#include "app/login/InstalledServiceTarget.h"
#include "desktop/DesktopPalette.h"
#include "desktop/DialogSeam.h"
#include "app/login/LoginResult.h"
#include "app/login/PasswordField.h"
#include "app/login/ServiceProblem.h"
#include "app/login/ServiceStartQuery.h"
#include "servicecontrol/CopiedSettingsDigest.h"
#include "servicecontrol/ServiceStartNotice.h"
#include "servicecontrol/SettingsOwnerNotice.h"
#include "app/watch/ProcessChecker.h"
#include "desktop/ProgramIdentity.h"
#include "app/servicelink/ServiceHandler.h"
#include "app/login/resetpassword.h"
#include "desktop/slideshowwidget.h"
#include "common/ConfigHandler.h"
#include "common/Messages.h"
#include "common/SingleShotCallback.h"
#include "common/SystemHelpers.h"
#include "model/DataSetItem.h"
#include "model/StatusCodes.h"
#include "model/UserData.h"
#include "server/LocalStorageAccessHelper.h"
#include "server/api/LoginThrottle.h"

#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSettings>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <memory>
#include <utility>

namespace {
constexpr int kWidth = 450;
constexpr int kHeight = 312;
// The pages and the result line below them, as the picture places them.
constexpr int kPagesTop = 90;
constexpr int kPagesHeight = 180;
constexpr int kResultTop = 270;
constexpr int kStatusMessageHeight = 112;
constexpr int kStatusSpacing = 4;
constexpr int kDragStripHeight = 60;
constexpr int kAnimationMs = 1000;
constexpr int kRetestMs = 1000;
constexpr int kCountdownMs = 1000;
constexpr int kControllerWatchSeconds = 1;
constexpr int kNotifyFrameMs = 200;
constexpr int kNameMaxLength = 32;
const char kNamePattern[] = "^[A-Za-z0-9.\\-_]*$";

constexpr unsigned kFail = 4;
constexpr unsigned kSomethingWentWrong = 45;
constexpr unsigned kPasswordsDiffer = 54;
constexpr unsigned kLoginSuccessful = 68;
constexpr unsigned kLoginFailed = 69;
constexpr unsigned kLogin = 71;
constexpr unsigned kPasswordNotComplex = 73;
constexpr unsigned kPasswordEmpty = 74;
constexpr unsigned kUserNameEmpty = 95;
constexpr unsigned kUserNameExists = 96;

enum Action { ChoosePage = 0, Retest = 1 };

QString message(unsigned number)
{
    return Messages::instance()->text(number);
}

// The status of the connection test seen last, shared by all dialogs.
int lastTestStatus = -1;

// Past the throttle's longest wait after a failed login, the service lets
// the next login from this machine go at once: refused private-user logins
// that far apart are never turned away for the ones before. Each still
// counts, so another login from the machine right after one may wait in
// line for up to that wait. The step is the one this program's ini gives
// the service it is copied to.
int testAgainPauseMs()
{
    const std::unique_ptr<QSettings> listener = ConfigHandler::instance()->openSettings(ConfigHandlerKey::Listener);
    return int(LoginThrottle::longestWait(LoginThrottle::configuredStep(*listener)).count());
}

// The handlers answer through a plain context pointer and may answer after
// the dialog is gone; the context is therefore the dialog's number, looked
// up among the dialogs alive.
QHash<quintptr, login *> &liveDialogs()
{
    static QHash<quintptr, login *> dialogs;
    return dialogs;
}

quintptr nextDialogNumber()
{
    static quintptr number = 0;
    return ++number;
}

// A host name is taken as well as an address: every other step that
// reaches the service (the connection test, the login information, the
// storage requests) takes one too.
bool isUsableHost(const QString &host)
{
    QUrl url;
    url.setHost(host, QUrl::StrictMode);
    return url.isValid() && !url.host().isEmpty();
}

QLineEdit *nameEdit(const QString &objectName, QWidget *parent)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(objectName);
    edit->setMaxLength(kNameMaxLength);
    edit->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QString::fromLatin1(kNamePattern)), edit));
    return edit;
}

QLineEdit *passwordEdit(const QString &objectName, QWidget *parent)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(objectName);
    PasswordField::setUp(edit);
    return edit;
}

QLabel *label(const QString &objectName, const QString &text, QWidget *parent)
{
    auto *result = new QLabel(text, parent);
    result->setObjectName(objectName);
    return result;
}

QPushButton *actionButton(const QString &objectName, const QString &text, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setMinimumSize(80, 25);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

QString lineEditStyle(bool editable)
{
    return QStringLiteral("QLineEdit{color: #3D2E22; border: 1px solid rgba(252,252,252,252);"
                          " border-radius: 0px; background: %1;}")
        .arg(editable ? QStringLiteral("rgba(252,252,252,252)") : QStringLiteral("rgba(240,240,240,240)"));
}

QString buttonStyle(bool enabled)
{
    if (enabled)
        return QStringLiteral(
            "QPushButton{background: rgb(231,230,228); color: black; border: 1px outset rgb(103,103,103);"
            " border-radius: 6px;}"
            "QPushButton:pressed{background: rgb(104,145,173); color: white;}");
    return QStringLiteral("QPushButton{background: rgb(195,195,195); color: rgb(64,64,64);"
                          " border: 1px outset rgb(103,103,103); border-radius: 6px;}");
}

// The status page's paths hold zero-width spaces where a long one may wrap
// (ServiceProblem). QLabel copies its selection with them, by the keyboard,
// its menu or the selection clipboard alike; the clipboard is mended after
// it, so that a path copied from the page is the real one.
void copyWithoutBreaks(QLabel *label)
{
    const QChar zeroWidthSpace(0x200B);
    QObject::connect(QGuiApplication::clipboard(), &QClipboard::changed, label,
                     [label, zeroWidthSpace](QClipboard::Mode mode) {
                         QClipboard *clipboard = QGuiApplication::clipboard();
                         QString copied = clipboard->text(mode);
                         // The selection ends paragraphs with U+2029, the clipboard with "\n".
                         const QString selected =
                             label->selectedText().replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
                         if (label->hasSelectedText() && copied.contains(zeroWidthSpace) && copied == selected)
                             clipboard->setText(copied.remove(zeroWidthSpace), mode);
                     });
}

void setPicture(QLabel *label, const QString &resource)
{
    label->setPixmap(QPixmap(resource));
    label->setScaledContents(true);
}
} // namespace

login::login(BackendLoginHandler *handler, QWidget *parent)
    : QDialog(parent), m_handler(handler), m_number(nextDialogNumber()),
      m_serviceOnThisMachine(InstalledServiceTarget::isThisMachine(ServiceHandler::daemonHost()))
{
    liveDialogs().insert(m_number, this);

    buildForm();
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::WindowMinimizeButtonHint);
    setAttribute(Qt::WA_TranslucentBackground);
    buildExitButton();
    m_userName->clear();
    m_password->clear();
    connect(&m_animation, &QTimer::timeout, this, &login::slot_timeout);
    // One timer, restarted by every answer: however many answers came, one
    // test waits to be sent.
    m_retest.setSingleShot(true);
    m_retest.setInterval(kRetestMs);
    connect(&m_retest, &QTimer::timeout, this, [this] { deferredAction(Retest); });
    m_testAgainPause.setSingleShot(true);
    m_testAgainPause.setInterval(testAgainPauseMs());
    connect(&m_testAgainPause, &QTimer::timeout, m_testAgain, [this] {
        m_testAgain->setEnabled(true);
        showTestAgainWait();
    });
    m_testAgainCountdown.setInterval(kCountdownMs);
    connect(&m_testAgainCountdown, &QTimer::timeout, this, &login::showTestAgainWait);
    m_startQuery = new ServiceStartQuery(this);
    connect(m_startQuery, &ServiceStartQuery::answered, this, &login::onStartQueryAnswered);

    m_statusProgress->hide();
    for (int step = 1; step <= 3; ++step)
        m_statusNotify->pictures.append(
            QPixmap(QStringLiteral(":/resources/images/notify_arrow_up_step%1.png").arg(step)));
    m_statusNotify->slot_onTimeout();
    m_statusNotify->timer.start(kNotifyFrameMs);
    m_statusNotify->setVisible(true);

    watchController();
}

login::~login()
{
    liveDialogs().remove(m_number);
    disconnect(ProcessChecker::instance(), &ProcessChecker::stateChanged, this,
               &login::onControllerLaunchStateChanged);
}

void login::buildForm()
{
    setObjectName(QStringLiteral("login"));
    setWindowTitle(tr("Login"));
    setFixedSize(kWidth, kHeight);

    m_background = label(QStringLiteral("label"), QString(), this);
    m_background->setGeometry(0, 0, kWidth, kHeight);
    setPicture(m_background, QStringLiteral(":/resources/images/loginpage_background.png"));
    QLabel *logo = label(QStringLiteral("label_5"), QString(), this);
    logo->setGeometry(180, 50, 191, 41);
    setPicture(logo, QStringLiteral(":/resources/images/Logo_Big.png"));

    m_result = label(QStringLiteral("leResult"), QString(), this);
    // A failed login quotes the handler's reason: the directory's or the
    // service's words.
    m_result->setTextFormat(Qt::PlainText);
    m_result->setGeometry(150, kResultTop, 271, 20);
    m_result->setAlignment(Qt::AlignCenter);

    m_pages = new QStackedWidget(this);
    m_pages->setObjectName(QStringLiteral("stackedWidget"));
    m_pages->setGeometry(150, kPagesTop, 278, kPagesHeight);
    m_pages->setFixedHeight(kPagesHeight);
    // The pages stand on the dark picture.
    m_pages->setStyleSheet(DesktopPalette::lightTextStyle());
    m_pages->addWidget(buildMainPage());
    m_pages->addWidget(buildCreatePowerUserPage());
    m_pages->addWidget(buildConnectionStatusPage());
    showPage(MainPage);

    setTabOrder(m_userName, m_password);
    setTabOrder(m_password, m_login);
    // A refusal is about what was typed: it goes as soon as the typing
    // changes, so that it never stands under a later message.
    for (QLineEdit *edit : {m_password, m_powerUser, m_powerUserPw, m_powerUserPwConfirm})
        connect(edit, &QLineEdit::textEdited, m_result, &QLabel::clear);
    QMetaObject::connectSlotsByName(this);
}

QWidget *login::buildMainPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("pgMain"));
    auto *layout = new QVBoxLayout(page);
    auto *form = new QFormLayout;
    m_userName = nameEdit(QStringLiteral("leUserName"), page);
    form->addRow(label(QStringLiteral("label_2"), tr("Power User:"), page), m_userName);
    m_password = passwordEdit(QStringLiteral("lePassword"), page);
    form->addRow(label(QStringLiteral("label_3"), tr("Password:"), page), m_password);
    layout->addLayout(form);

    m_login = actionButton(QStringLiteral("btnLogin"), tr("Login"), page);
    layout->addWidget(m_login, 0, Qt::AlignRight);

    auto *forgot = new QFrame(page);
    forgot->setObjectName(QStringLiteral("frmForgotPassword"));
    forgot->setFixedHeight(30);
    auto *row = new QHBoxLayout(forgot);
    row->setContentsMargins(0, 0, 0, 0);
    row->addStretch();
    row->addWidget(label(QStringLiteral("label_4"), tr("Forgot Password?"), forgot));
    m_forgotPassword = new QPushButton(forgot);
    m_forgotPassword->setObjectName(QStringLiteral("btnForgotPassword"));
    m_forgotPassword->setFixedSize(20, 20);
    m_forgotPassword->setIcon(QIcon(QStringLiteral(":/resources/images/recovery.png")));
    m_forgotPassword->setCursor(Qt::PointingHandCursor);
    m_forgotPassword->setAutoDefault(false);
    row->addWidget(m_forgotPassword);
    layout->addWidget(forgot);
    return page;
}

QWidget *login::buildCreatePowerUserPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("pgCreatePowerUser"));
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(label(QStringLiteral("label_6"),
                            tr("Welcome! This is the first time using\nPylo Kestrum DB Server\n"
                               "Please create a Power User account:"),
                            page));
    auto *form = new QFormLayout;
    m_powerUser = nameEdit(QStringLiteral("lePowerUser"), page);
    m_powerUserPw = passwordEdit(QStringLiteral("lePowerUserPw"), page);
    m_powerUserPwConfirm = passwordEdit(QStringLiteral("lePowerUserPwCfrm"), page);
    for (QLineEdit *edit : {m_powerUser, m_powerUserPw, m_powerUserPwConfirm})
        edit->setMaximumWidth(150);
    form->addRow(label(QStringLiteral("label_7"), tr("Power User:"), page), m_powerUser);
    form->addRow(label(QStringLiteral("label_8"), tr("Password:"), page), m_powerUserPw);
    form->addRow(label(QStringLiteral("label_9"), tr("Confirm Password:"), page), m_powerUserPwConfirm);
    layout->addLayout(form);
    m_createPowerUser = actionButton(QStringLiteral("btnCreatePowerUser"), tr("Create"), page);
    layout->addWidget(m_createPowerUser, 0, Qt::AlignRight);
    return page;
}

QWidget *login::buildConnectionStatusPage()
{
    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("pgConnectionStatus"));
    auto *layout = new QVBoxLayout(page);
    // The cause and what to do take the room; button and arrow stay whole.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kStatusSpacing);
    m_statusProgress = new slideshowwidget(page);
    m_statusProgress->setObjectName(QStringLiteral("lbConnectionStatusProgress"));
    m_statusProgress->setFixedSize(33, 33);
    layout->addWidget(m_statusProgress, 0, Qt::AlignHCenter);
    m_statusMessage = label(QStringLiteral("lbConnectionStatusMsg"), QString(), page);
    m_statusMessage->setFixedHeight(kStatusMessageHeight);
    // The causes name paths: a smaller face keeps them on the page.
    QFont small = m_statusMessage->font();
    small.setPixelSize(11);
    m_statusMessage->setFont(small);
    m_statusMessage->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_statusMessage->setWordWrap(true);
    m_statusMessage->setTextFormat(Qt::AutoText);
    // The paths it names can be copied.
    m_statusMessage->setTextInteractionFlags(Qt::TextSelectableByMouse);
    copyWithoutBreaks(m_statusMessage);
    layout->addWidget(m_statusMessage);
    m_testAgainWait = label(QStringLiteral("lbTestAgainWait"), QString(), page);
    m_testAgainWait->setFont(small);
    m_testAgainWait->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_testAgainWait->setWordWrap(true);
    m_testAgainWait->setTextFormat(Qt::PlainText);
    m_testAgainWait->hide();
    layout->addWidget(m_testAgainWait);
    m_configureService = new QPushButton(tr("Configure DB Service"), page);
    m_configureService->setObjectName(QStringLiteral("btnConnectionStatus"));
    m_configureService->setIcon(QIcon(QStringLiteral(":/resources/images/security_shield.png")));
    m_configureService->setFixedHeight(30);
    m_configureService->setCursor(Qt::PointingHandCursor);
    m_configureService->setAutoDefault(false);
    // Beside it while the service refuses the private user: the only
    // prompt, besides a change of what decides the cause, for another try.
    m_testAgain = new QPushButton(tr("Test again"), page);
    m_testAgain->setObjectName(QStringLiteral("btnTestAgain"));
    m_testAgain->setFixedHeight(30);
    m_testAgain->setCursor(Qt::PointingHandCursor);
    m_testAgain->setAutoDefault(false);
    m_testAgain->hide();
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(m_configureService, 1);
    buttons->addWidget(m_testAgain);
    layout->addLayout(buttons);
    m_statusNotify = new slideshowwidget(page);
    m_statusNotify->setObjectName(QStringLiteral("lbConnectionStatusNotify"));
    m_statusNotify->setFixedSize(30, 30);
    m_statusNotify->setScaledContents(true);
    layout->addWidget(m_statusNotify, 0, Qt::AlignHCenter);
    return page;
}

void login::buildExitButton()
{
    const QSize size(62, 57);
    m_exit = new CustomQPushButton(this);
    m_exit->setObjectName(QStringLiteral("btnExit"));
    m_exit->setGeometry(388, 0, size.width(), size.height());
    m_exit->setNormalPixmap(QPixmap(QStringLiteral(":/resources/images/loginpage_exit_default.png"))
                                .scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    m_exit->setPressedPixmap(QPixmap(QStringLiteral(":/resources/images/loginpage_exit_clicked.png"))
                                 .scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    m_exit->raise();
    m_exit->setFocusPolicy(Qt::NoFocus);
    m_exit->setAutoDefault(false);
    connect(m_exit, &QPushButton::clicked, this, &login::slot_btn_exit_clicked);
}

// The watch runs for as long as the program does. It is started before the
// first wait, so that the first check already looks for the controller; a
// check that cannot answer leaves the page as it is.
void login::watchController()
{
    ProcessChecker *checker = ProcessChecker::instance();
    connect(checker, &ProcessChecker::stateChanged, this, &login::onControllerLaunchStateChanged);
    checker->start(QFileInfo(serviceControllerPath()).fileName(), kControllerWatchSeconds);
    checker->checkNow();
    onControllerLaunchStateChanged(checker->isRunning());
}

QUrl login::serviceUrl()
{
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    url.setHost(ServiceHandler::daemonHost());
    if (ServiceHandler::daemonPort() > 0)
        url.setPort(ServiceHandler::daemonPort());
    return url;
}

void login::initLoginPage()
{
    if (!ServiceHandler::isRemoteMode()) {
        LocalStorageAccessHelper helper;
        const QString name = helper.powerUserName();
        if (name.isEmpty()) {
            showPage(CreatePowerUserPage);
            return;
        }
        showPage(MainPage);
        m_userName->setText(name);
        m_userName->setEnabled(false);
        return;
    }
    m_handler->setHost(serviceUrl());
    // A refusal stands, with the status page, until what decided it changed.
    const bool refusalStands =
        ServiceProblem::isRefusal(m_problem) && RefusalGrounds::now() == m_testedGrounds;
    if (m_handler->connectionTester()->hasResult() && !refusalStands) {
        showPage(MainPage);
        performWidgetStyle(false);
        enableWritableWidgets(false);
        m_userName->setEnabled(false);
        testPrivateUser();
        return;
    }
    showPage(ConnectionStatusPage);
    m_result->clear();
    // A test already waiting to be sent carries the cycle on: at most one
    // test a second while the service does not answer.
    if (!m_retest.isActive())
        m_handler->connectionTester()->start(answerTo(&login::resultCallback5));
}

// Return presses the button of the page shown. The dialog keeps that
// button as its own default: a default set before the page had the dialog
// as ancestor would be lost the first time a focused button is disabled.
void login::showPage(Page page)
{
    m_pages->setCurrentIndex(page);
    fitToPage();
    if (page == MainPage)
        m_login->setDefault(true);
    else if (page == CreatePowerUserPage)
        m_createPowerUser->setDefault(true);
}

// The password typed before is selected, so that typing replaces it.
void login::focusPassword()
{
    m_password->setFocus();
    m_password->selectAll();
}

void login::showResult(const QString &text, bool failure)
{
    m_result->setStyleSheet(DesktopPalette::statusStyleOnDark(failure));
    m_result->setText(text);
}

LoginCallback login::answerTo(void (*callback)(void *, const LoginResult *)) const
{
    return {callback, reinterpret_cast<void *>(m_number)};
}

login *login::fromContext(void *context)
{
    return liveDialogs().value(reinterpret_cast<quintptr>(context), nullptr);
}

void login::scheduleDeferredAction(int action, int delayMs)
{
    SingleShotCallback::schedule(delayMs, &login::deferredActionCallback, this, action, this);
}

void login::deferredActionCallback(void *context, int action)
{
    static_cast<login *>(context)->deferredAction(action);
}

void login::deferredAction(int action)
{
    if (action == ChoosePage)
        initLoginPage();
    else if (action == Retest)
        m_handler->connectionTester()->start(answerTo(&login::resultCallback5));
}

void login::resetTesterAndChoosePage()
{
    m_handler->connectionTester()->reset();
    scheduleDeferredAction(ChoosePage, 0);
}

void login::slot_timeout()
{
    static const char *const frames[] = {" .", " ..", " ..."};
    showResult(message(kLogin) + QLatin1String(frames[m_ticks % 3]), false);
    ++m_ticks;
}

void login::mousePressEvent(QMouseEvent *event)
{
    if (event->position().y() <= kDragStripHeight) {
        m_dragging = true;
        m_pressPosition = event->position().toPoint();
    }
    QDialog::mousePressEvent(event);
}

void login::mouseReleaseEvent(QMouseEvent *event)
{
    m_dragging = false;
    QDialog::mouseReleaseEvent(event);
}

void login::mouseMoveEvent(QMouseEvent *event)
{
    if (m_dragging && (event->buttons() & Qt::LeftButton))
        move(pos() + event->position().toPoint() - m_pressPosition);
    QDialog::mouseMoveEvent(event);
}

void login::slot_btn_exit_clicked()
{
    m_finished = true;
    disconnect(ProcessChecker::instance(), &ProcessChecker::stateChanged, this,
               &login::onControllerLaunchStateChanged);
    reject();
}

void login::on_btnLogin_clicked()
{
    const QString user = m_userName->text().trimmed();
    const QString password = m_password->text().trimmed();
    if (user.isEmpty()) {
        showResult(message(kUserNameEmpty), true);
        return;
    }
    if (password.isEmpty()) {
        showResult(message(kPasswordEmpty), true);
        return;
    }
    QUrl url;
    url.setScheme(QStringLiteral("https"));
    if (ServiceHandler::isRemoteMode()) {
        if (!isUsableHost(ServiceHandler::daemonHost())) {
            showResult(message(kFail), true);
            return;
        }
        url = serviceUrl();
    }
    if (!m_handler)
        return;
    m_animation.start(kAnimationMs);
    m_ticks = 3;
    slot_timeout();
    performWidgetStyle(false);
    enableWritableWidgets(false);
    m_handler->setHost(url);
    m_handler->login(user, password, answerTo(&login::resultCallback));
}

void login::resultCallback(void *context, const LoginResult *result)
{
    qDebug() << "login::resultCallback" << result->status;
    if (login *dialog = fromContext(context))
        dialog->onLogin(*result);
}

void login::onLogin(const LoginResult &result)
{
    m_animation.stop();
    performWidgetStyle(true);
    enableWritableWidgets(true);
    if (result.status == 0) {
        showResult(message(kLoginSuccessful), false);
        m_handler->connectionTester()->stop();
        m_finished = true;
        disconnect(ProcessChecker::instance(), &ProcessChecker::stateChanged, this,
                   &login::onControllerLaunchStateChanged);
        accept();
        return;
    }
    // The service refused the private user the main window's pages would
    // read as: the status page says why.
    if (result.privateUserRefused) {
        pauseTestAgain();
        m_testedGrounds = RefusalGrounds::now();
        setServiceProblem(ServiceProblem::PrivateUserRefused);
        resetTesterAndChoosePage();
        return;
    }
    // Refused credentials say nothing about the service, nor do logins held
    // back; any other failure may mean it went away, so it is tested again.
    if (result.status != -8 && !result.throttled)
        resetTesterAndChoosePage();
    showResult(failureText(result), true);
    focusPassword();
}

// "Login failed: " and the reason: the handler's own words, or, for its
// bare "Fail", what the status says.
QString login::failureText(const LoginResult &result)
{
    QString reason = result.message;
    if (result.throttled)
        reason = tr("too many failed logins from this machine; wait a moment");
    else if (reason.isEmpty() || reason == message(kFail)) {
        if (result.status == -8)
            reason = tr("wrong password");
        else if (result.status == -7)
            reason = tr("the DB Service did not answer");
        else
            reason.clear();
    }
    return reason.isEmpty() ? message(kLoginFailed) : message(kLoginFailed) + QStringLiteral(": ") + reason;
}

void login::resultCallback2(void *context, const LoginResult *result)
{
    qDebug() << "login::resultCallback2 retrievePowerUser";
    if (login *dialog = fromContext(context))
        dialog->onPowerUserSearch(*result);
}

void login::onPowerUserSearch(const LoginResult &result)
{
    performWidgetStyle(true);
    enableWritableWidgets(true);
    // A busy answer is no test: the test under way answers for itself.
    if (result.status == StorageStatus::Busy)
        return;
    if (result.status == -8 || result.throttled)
        pauseTestAgain();
    else if (!m_testAgainPause.isActive())
        m_testAgain->setEnabled(true);
    // What decided the answer, as it is once it came (the first login may
    // have given the ini the private password it lacked).
    m_testedGrounds = RefusalGrounds::now();
    if (result.status == 0 || result.status == -11)
        m_problem = ServiceProblem::NoAnswerYet;
    switch (result.status) {
    case 0:
        // Also when the status page tested the private user again.
        showPage(MainPage);
        m_userName->setEnabled(false);
        focusPassword();
        // Six texts per power user found, the name first.
        if (result.values && !result.values->isEmpty())
            m_userName->setText(result.values->first());
        break;
    case -11:
        showPage(CreatePowerUserPage);
        m_powerUser->setFocus();
        break;
    case -8:
        // The service is up but refuses the private user this program
        // logs in with: the status page says so.
        setServiceProblem(ServiceProblem::PrivateUserRefused);
        resetTesterAndChoosePage();
        break;
    case -7:
        if (result.throttled)
            setServiceProblem(ServiceProblem::Throttled);
        resetTesterAndChoosePage();
        break;
    default:
        break;
    }
}

// Each press answers anew: with a line of its own or with a box, never
// under the line of the press before.
void login::on_btnCreatePowerUser_clicked()
{
    m_result->clear();
    const QString name = m_powerUser->text().trimmed();
    if (name.isEmpty()) {
        showResult(message(kUserNameEmpty), true);
        return;
    }
    const QString password = m_powerUserPw->text().trimmed();
    if (password.isEmpty()) {
        showResult(message(kPasswordEmpty), true);
        return;
    }
    const QString title = ProgramIdentity::managementProgram().windowTitle;
    if (!isPasswordComplex(password)) {
        DialogSeam::current().messageBox(this, QMessageBox::Warning, title,
                                         message(kPasswordNotComplex), QMessageBox::Ok,
                                         QMessageBox::NoButton);
        return;
    }
    if (m_powerUserPwConfirm->text().trimmed() != password) {
        showResult(message(kPasswordsDiffer), true);
        return;
    }
    const QMessageBox::StandardButton answer = DialogSeam::current().messageBox(
        this, QMessageBox::Warning, title,
        tr("Once you create the power user,\nyou can NOT change the username and password.\n"
           "Would you like to continue?"),
        QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel);
    if (answer != QMessageBox::Ok)
        return;
    performWidgetStyle(false);
    enableWritableWidgets(false);
    if (!ServiceHandler::isRemoteMode()) {
        createPowerUserLocally(name, password);
        return;
    }
    m_handler->setHost(serviceUrl());
    if (const auto powerUsers = m_handler->powerUserHandler())
        powerUsers->createPowerUser(name, password, answerTo(&login::resultCallback3));
}

void login::createPowerUserLocally(const QString &name, const QString &password)
{
    const int status = LocalStorageAccessHelper().createPowerUser(name, password);
    if (status != 0) {
        showResult(message(status == -10 ? kUserNameExists : kSomethingWentWrong), true);
        performWidgetStyle(true);
        enableWritableWidgets(true);
        return;
    }
    showResult(tr("Create Power User Success"), false);
    initLoginPage();
    m_password->setText(m_powerUserPw->text());
    on_btnLogin_clicked();
}

void login::resultCallback3(void *context, const LoginResult *result)
{
    qDebug() << "login::resultCallback3 createPowerUser";
    if (login *dialog = fromContext(context))
        dialog->onPowerUserCreated(*result);
}

void login::onPowerUserCreated(const LoginResult &result)
{
    performWidgetStyle(true);
    enableWritableWidgets(true);
    switch (result.status) {
    case 0:
        m_userName->setText(m_powerUser->text());
        m_password->setText(m_powerUserPw->text());
        showPage(MainPage);
        showResult(tr("Create Power User Success"), false);
        QTimer::singleShot(0, this, &login::on_btnLogin_clicked);
        break;
    case -10:
        showResult(message(kUserNameExists), true);
        showPage(MainPage);
        m_password->setText(m_powerUserPw->text());
        break;
    case -8:
    case -7:
        resetTesterAndChoosePage();
        m_result->setStyleSheet(DesktopPalette::statusStyleOnDark(true));
        break;
    default:
        showResult(message(kSomethingWentWrong), true);
        break;
    }
}

void login::on_btnForgotPassword_clicked()
{
    qDebug() << "login::on_btnForgotPassword_clicked reset";
    m_result->clear();
    resetpassword dialog(this);
    dialog.generateValidationCode(false);
    if (DialogSeam::current().exec(dialog) != QDialog::Accepted)
        return;
    const QString password = dialog.newPassword();
    if (!ServiceHandler::isRemoteMode()) {
        resetPasswordLocally(password);
        return;
    }
    m_handler->setHost(serviceUrl());
    if (const auto powerUsers = m_handler->powerUserHandler()) {
        performWidgetStyle(false);
        enableWritableWidgets(false);
        powerUsers->resetPowerUserPw(password, answerTo(&login::resultCallback4));
    }
}

// Written as the power user, authenticated by its stored credential: the
// reset file is what entitles the caller, the old password is forgotten.
void login::resetPasswordLocally(const QString &password)
{
    LocalStorageAccessHelper helper;
    const pDataObj found = helper.powerUser();
    const UserData *user = UserData::castDataObj(found);
    const QString name = user ? user->value(UserData::e_user_name) : QString();
    const UserCredentialPair credentials{name, user ? user->value(UserData::e_credential) : QString()};
    int status = StorageStatus::NotFound;
    if (user) {
        auto record = QSharedPointer<UserData>::create(*user);
        record->setValue(UserData::e_credential, password);
        QList<int> results;
        status = helper.AuthAndWrite(credentials, {DataSetItem{DataSet::e_write, record}}, true,
                                     &results, QString(), false);
        // The item's own code: 1 and 2 are writes that succeeded.
        if (status == 0 && results.value(0, StorageStatus::Failed) < 0)
            status = results.value(0, StorageStatus::Failed);
    }
    if (status != 0)
        showResult(message(status == -10 ? kUserNameExists : kSomethingWentWrong), true);
}

void login::resultCallback4(void *context, const LoginResult *result)
{
    qDebug() << "login::resultCallback4 resetPowerUserPw";
    if (login *dialog = fromContext(context))
        dialog->onPasswordReset(*result);
}

void login::onPasswordReset(const LoginResult &result)
{
    performWidgetStyle(true);
    enableWritableWidgets(true);
    if (result.status == 0) {
        m_result->clear();
        return;
    }
    showResult(message(kSomethingWentWrong), true);
    if (result.status == -8 || result.status == -7)
        resetTesterAndChoosePage();
}

void login::resultCallback5(void *context, const LoginResult *result)
{
    qDebug() << "login::resultCallback5 connectionTest" << result->status;
    if (login *dialog = fromContext(context))
        dialog->onConnectionTest(*result);
}

// A busy answer (a test already under way) is ignored: the answer of the
// test under way carries the cycle on.
void login::onConnectionTest(const LoginResult &result)
{
    const int status = result.status;
    if (status == StorageStatus::Busy)
        return;
    judgeInstalledService();
    setServiceProblem(ServiceProblem::ofConnectionTest(status, result.failure, m_problem));
    // Nothing listens: the installed service may be on its way up.
    if ((m_problem == ServiceProblem::NotRunning || m_problem == ServiceProblem::Starting)
        && m_testsInstalled)
        m_startQuery->ask();
    // The service answers while this dialog still shows the status page
    // (the status seen last may be another dialog's): a refused private
    // user is tested again once what decided it changed (a restart of the
    // service shows as a failed test between, and chooses the page anew),
    // else the page is chosen anew.
    const bool answersOnStatusPage = status == 0 && m_pages->currentIndex() == ConnectionStatusPage;
    if (answersOnStatusPage && ServiceProblem::isRefusal(m_problem)) {
        if (RefusalGrounds::now() != m_testedGrounds)
            testPrivateUser();
    } else if (status != lastTestStatus || answersOnStatusPage)
        scheduleDeferredAction(ChoosePage, 0);
    if (!m_finished)
        m_retest.start();
    lastTestStatus = status;
}

// Only while nothing listens: an answer that comes after the service did
// says nothing about it.
void login::onStartQueryAnswered(qint64 seconds)
{
    if ((m_problem != ServiceProblem::NotRunning && m_problem != ServiceProblem::Starting)
        || !m_testsInstalled)
        return;
    const ServiceProblem::Cause cause = seconds >= 0 ? ServiceProblem::Starting : ServiceProblem::NotRunning;
    // A start that outlasts its starter's bound is named anew.
    const bool outlasted = ServiceStartNotice::outlastsStarter(seconds)
                           != ServiceStartNotice::outlastsStarter(std::exchange(m_startSeconds, seconds));
    if (cause != m_problem)
        setServiceProblem(cause);
    else if (outlasted)
        showServiceProblem();
}

void login::on_btnConnectionStatus_clicked(bool)
{
    startServiceController(this);
}

void login::on_btnTestAgain_clicked()
{
    m_handler->setHost(serviceUrl());
    testPrivateUser();
}

// The record is a few bytes of root's; the installed service's port in it
// changes with every copy of another port's settings.
void login::judgeInstalledService()
{
    m_installedPort = m_serviceOnThisMachine ? InstalledServiceTarget::installedPort() : 0;
    m_testsInstalled = m_installedPort > 0 && m_installedPort == ServiceHandler::daemonPort();
}

// What the settings' copies tell of the cause, for the installed service:
// another account's settings in force, or this account's ini changed after
// its copy, or another folder's settings copied. For another port of this
// machine where nothing listens: the installed service's port.
void login::setServiceProblem(ServiceProblem::Cause cause)
{
    m_problem = m_testsInstalled
                    ? ServiceProblem::ofSettingsCopies(
                          cause, SettingsOwnerNotice::otherOwner(ConfigHandler::systemRootPath()),
                          CopiedSettingsDigest(ConfigHandler::path(false)).changedSinceCopy())
                    : ServiceProblem::ofInstalledPort(cause, m_installedPort, ServiceHandler::daemonPort());
    showServiceProblem();
}

void login::pauseTestAgain()
{
    m_testAgain->setEnabled(false);
    m_testAgainPause.start();
    m_testAgainCountdown.start();
    showTestAgainWait();
}

void login::showTestAgainWait()
{
    const bool paused = m_testAgainPause.isActive();
    if (!paused)
        m_testAgainCountdown.stop();
    const int seconds = qMax(1, (m_testAgainPause.remainingTime() + 999) / 1000);
    m_testAgainWait->setText(tr("Test again is off for %1 s: each refused login makes the service hold "
                                "back logins from this machine.")
                                 .arg(seconds));
    m_testAgainWait->setVisible(paused && !m_testAgain->isHidden());
    fitToPage();
}

// The answer turns the page into the login, or names the cause again.
void login::testPrivateUser()
{
    if (const auto powerUsers = m_handler->powerUserHandler()) {
        // Each press is one login: none more while this one is under way.
        m_testAgain->setEnabled(false);
        powerUsers->retrievePowerUser(answerTo(&login::resultCallback2));
    }
}

void login::showServiceProblem()
{
    const QString service = ServiceHandler::daemonHost() + QLatin1Char(':')
                            + QString::number(ServiceHandler::daemonPort());
    m_statusMessage->setText(
        ServiceProblem::text(m_problem, service, m_controllerRunning, m_startSeconds, m_installedPort));
    m_testAgain->setVisible(ServiceProblem::isRefusal(m_problem));
    showTestAgainWait();
}

// A cause names paths, and a path may be of any length: while the status
// page shows, the dialog grows downwards by what its text needs beyond the
// room the picture leaves it, and by Test again's wait while that shows;
// the other pages have the dialog's own size.
void login::fitToPage()
{
    const bool status = m_pages->currentIndex() == ConnectionStatusPage;
    const int width = m_pages->width();
    const int cause = status ? qMax(0, textHeight(m_statusMessage, width) - kStatusMessageHeight) : 0;
    const int wait =
        status && !m_testAgainWait->isHidden() ? textHeight(m_testAgainWait, width) + kStatusSpacing : 0;
    const int extra = cause + wait;
    m_statusMessage->setFixedHeight(kStatusMessageHeight + cause);
    m_pages->setFixedHeight(kPagesHeight + extra);
    m_result->move(m_result->x(), kResultTop + extra);
    m_background->resize(kWidth, kHeight + extra);
    setFixedSize(kWidth, kHeight + extra);
}

// The height the label needs for its text in that width, laid out as the
// label lays it out (it wraps between words only).
int login::textHeight(const QLabel *label, int width)
{
    return label->heightForWidth(width);
}

void login::onControllerLaunchStateChanged(bool launched)
{
    m_controllerRunning = launched;
    showServiceProblem();
    if (launched) {
        m_statusNotify->timer.stop();
        m_statusNotify->setPixmap(QPixmap());
        m_configureService->setEnabled(false);
        return;
    }
    m_statusNotify->slot_onTimeout();
    m_statusNotify->timer.start(kNotifyFrameMs);
    m_configureService->setEnabled(true);
}

void login::performWidgetStyle(bool enable)
{
    m_userName->setStyleSheet(lineEditStyle(false));
    for (QLineEdit *edit : {m_password, m_powerUser, m_powerUserPw, m_powerUserPwConfirm})
        edit->setStyleSheet(lineEditStyle(enable));
}

void login::enableWritableWidgets(bool enable)
{
    for (QPushButton *button : {m_login, m_createPowerUser}) {
        button->setStyleSheet(buttonStyle(enable));
        button->setEnabled(enable);
    }
    for (QWidget *widget : std::initializer_list<QWidget *>{
             m_password, m_forgotPassword, m_powerUser, m_powerUserPw, m_powerUserPwConfirm})
        widget->setEnabled(enable);
}
