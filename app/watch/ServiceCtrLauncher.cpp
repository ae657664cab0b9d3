/*
 * Builds a fixed-size modal confirmation dialog whose Apply button is enabled only while
 * ProcessChecker reports the controller as not running. It also offers a static entry that shows
 * the dialog and then starts the service controller. The constructor lays out the form first, then
 * subscribes to the checker's stateChanged signal and applies its current state once, so the
 * button is right before the first change arrives. Button clicks reach the slots through
 * connectSlotsByName, which matches the object names btnOk and btnCancel.
 */
#include "app/watch/ServiceCtrLauncher.h"

#include "app/watch/ControllerStart.h"
#include "desktop/DialogSeam.h"
#include "app/watch/ProcessChecker.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int kWidth = 300;
constexpr int kHeight = 100;
constexpr int kPictureSize = 40;
constexpr int kTextMinWidth = 180;
constexpr int kButtonMinHeight = 24;
constexpr int kButtonMaxHeight = 30;

// Each button is parented to the dialog, which frees it. Its height is bounded between 24 and 30
// pixels.
QPushButton *button(const QString &objectName, const QString &text, QWidget *parent)
{
    auto *result = new QPushButton(text, parent);
    result->setObjectName(objectName);
    result->setMinimumHeight(kButtonMinHeight);
    result->setMaximumHeight(kButtonMaxHeight);
    return result;
}
} // namespace

ServiceCtrLauncher::ServiceCtrLauncher(QWidget *parent) : QDialog(parent)
{
    // buildForm must run before the state is applied, because the slot writes through m_ok, which
    // is null until then.
    buildForm();
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    ProcessChecker *checker = ProcessChecker::instance();
    connect(checker, &ProcessChecker::stateChanged, this,
            &ServiceCtrLauncher::onControllerLaunchStateChanged);
    onControllerLaunchStateChanged(checker->isRunning());
}

ServiceCtrLauncher::~ServiceCtrLauncher()
{
    disconnect(ProcessChecker::instance(), &ProcessChecker::stateChanged, this,
               &ServiceCtrLauncher::onControllerLaunchStateChanged);
}

void ServiceCtrLauncher::buildForm()
{
    setObjectName(QStringLiteral("ServiceCtrLauncher"));
    setWindowTitle(tr("Upgrade"));
    setFixedSize(kWidth, kHeight);
    auto *layout = new QVBoxLayout(this);

    auto *message = new QHBoxLayout;
    auto *picture = new QLabel(this);
    picture->setObjectName(QStringLiteral("label_2"));
    picture->setFixedSize(kPictureSize, kPictureSize);
    picture->setScaledContents(true);
    picture->setPixmap(QPixmap(QStringLiteral(":/resources/images/upgrade.png")));
    message->addWidget(picture);
    auto *text = new QLabel(tr("Upgrade by Service Controller"), this);
    text->setObjectName(QStringLiteral("label"));
    text->setMinimumWidth(kTextMinWidth);
    text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    text->setWordWrap(true);
    message->addWidget(text);
    layout->addLayout(message);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    m_ok = button(QStringLiteral("btnOk"), tr("Apply"), this);
    m_ok->setIcon(QIcon(QStringLiteral(":/resources/images/security_shield.png")));
    buttons->addWidget(m_ok);
    buttons->addWidget(button(QStringLiteral("btnCancel"), tr("Cancel"), this));
    layout->addLayout(buttons);

    // Matches slots named on_<objectName>_clicked to the children, so renaming btnOk or btnCancel
    // silently drops their handlers.
    QMetaObject::connectSlotsByName(this);
}

// Only an accepted dialog leads further. prepare runs only when the controller is present, and a
// false from it ends the call without a start. With no controller the start is still attempted, so
// that the start itself reports the absence.
bool ServiceCtrLauncher::confirmAndStart(QWidget *parent, const std::function<bool()> &prepare)
{
    ServiceCtrLauncher dialog(parent);
    if (DialogSeam::current().exec(dialog) != QDialog::Accepted)
        return false;
    // A missing controller is reported by the start itself; nothing is
    // prepared for a controller that cannot run.
    if (serviceControllerPresent() && prepare && !prepare())
        return false;
    return startServiceController(parent);
}

void ServiceCtrLauncher::on_btnOk_clicked(bool)
{
    accept();
}

void ServiceCtrLauncher::on_btnCancel_clicked(bool)
{
    reject();
}

void ServiceCtrLauncher::onControllerLaunchStateChanged(bool launched)
{
    m_ok->setEnabled(!launched);
}
