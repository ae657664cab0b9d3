/*
 * Builds the reset-password dialog and checks what it is given. In the simple mode the two
 * password fields are open at once. In the file mode a random validation code is shown, and the
 * fields and OK stay locked until a loaded file, once decrypted, names that code. accept() closes
 * the dialog only with a complex password typed the same twice, and newPassword() then gives the
 * trimmed text. Warnings go through the dialog seam's message box.
 */
#include "app/login/resetpassword.h"

#include "desktop/DialogSeam.h"
#include "desktop/FileChoice.h"
#include "app/login/PasswordField.h"
#include "desktop/ProgramIdentity.h"
#include "common/Messages.h"
#include "common/SimpleEnc.h"
#include "common/SystemHelpers.h"

#include <QDialogButtonBox>
#include <QFile>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QVBoxLayout>

namespace {
// The two fixed heights fit the form without and with the file frame; generateValidationCode picks
// one with the mode.
constexpr int kWidth = 350;
constexpr int kSimpleHeight = 120;
constexpr int kFileHeight = 235;
// Twelve characters make six two-character groups in expectedField; the read-only field would take
// up to twenty.
constexpr int kCodeLength = 12;
constexpr int kCodeMaxLength = 20;
constexpr int kPasswordFieldWidth = 150;
const char kCodeAlphabet[] = "ABCDEFabcdef0123456789";

// Numbers of texts in the shared message table, looked up through message().
constexpr unsigned kPasswordsDiffer = 54;
constexpr unsigned kOpenFileCaption = 59;
constexpr unsigned kReadFileTitle = 60;
constexpr unsigned kCannotOpenFile = 62;
constexpr unsigned kBinaryFilter = 67;
constexpr unsigned kPasswordNotComplex = 73;

QString message(unsigned number)
{
    return Messages::instance()->text(number);
}

// Drawn from the system's random source: the code is what a reset file
// must name, so it must not be predictable.
QString drawCode()
{
    QString code;
    // sizeof counts the terminating NUL, so the draw is from 22 characters, indexes 0 to 21.
    const int alphabetSize = int(sizeof(kCodeAlphabet)) - 1;
    for (int i = 0; i < kCodeLength; ++i)
        code += QLatin1Char(kCodeAlphabet[QRandomGenerator::system()->bounded(alphabetSize)]);
    // Upper-casing turns the lower-case letters into A to F, so the code holds only 0-9 and A-F.
    return code.toUpper();
}
} // namespace

resetpassword::resetpassword(QWidget *parent) : QDialog(parent)
{
    // The form must exist before generateValidationCode, which shows or hides its frame and
    // enables its fields and OK.
    buildForm();
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setWindowTitle(tr("Reset Password"));
    // A new dialog starts in the simple mode: fields and OK enabled, no code drawn.
    generateValidationCode(true);
}

void resetpassword::buildForm()
{
    setObjectName(QStringLiteral("resetpassword"));
    auto *layout = new QVBoxLayout(this);

    m_fileFrame = new QFrame(this);
    m_fileFrame->setObjectName(QStringLiteral("frmResetPwExt"));
    auto *fileLayout = new QFormLayout(m_fileFrame);
    auto *hint = new QLabel(tr("Send this code to Pylo support; load the password reset file (.bin) they "
                               "make for it."),
                            m_fileFrame);
    hint->setObjectName(QStringLiteral("lbResetPwHint"));
    hint->setWordWrap(true);
    fileLayout->addRow(hint);
    auto *codeLabel = new QLabel(tr("Validation Code"), m_fileFrame);
    codeLabel->setObjectName(QStringLiteral("lbResetPwExtMac"));
    m_code = new QLineEdit(m_fileFrame);
    m_code->setObjectName(QStringLiteral("leResetPwExtMac"));
    m_code->setReadOnly(true);
    m_code->setMaxLength(kCodeMaxLength);
    fileLayout->addRow(codeLabel, m_code);
    auto *loadLabel = new QLabel(tr("Password Reset File"), m_fileFrame);
    loadLabel->setObjectName(QStringLiteral("lbLoadExtBin"));
    auto *load = new QPushButton(tr("Load"), m_fileFrame);
    // This object name ties the button to on_btnLoadExtBin_clicked through connectSlotsByName at
    // the end of buildForm.
    load->setObjectName(QStringLiteral("btnLoadExtBin"));
    load->setAutoDefault(false);
    fileLayout->addRow(loadLabel, load);
    auto *line = new QFrame(m_fileFrame);
    line->setObjectName(QStringLiteral("line"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    fileLayout->addRow(line);
    layout->addWidget(m_fileFrame);

    auto *passwords = new QWidget(this);
    passwords->setObjectName(QStringLiteral("frmResetPwSimp"));
    auto *passwordLayout = new QFormLayout(passwords);
    auto *newLabel = new QLabel(tr("New Password:"), passwords);
    newLabel->setObjectName(QStringLiteral("lbResetPwSimpNewPw"));
    m_newPassword = passwordField(QStringLiteral("leResetPwSimpNewPw"));
    passwordLayout->addRow(newLabel, m_newPassword);
    auto *confirmLabel = new QLabel(tr("Confirm Password:"), passwords);
    confirmLabel->setObjectName(QStringLiteral("lbResetPwSimpConfirmPw"));
    m_confirmPassword = passwordField(QStringLiteral("leResetPwSimpConfirmPw"));
    passwordLayout->addRow(confirmLabel, m_confirmPassword);
    layout->addWidget(passwords);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel,
                                         Qt::Horizontal, this);
    // Kept so setPasswordFieldsEnabled can lock OK together with the two fields.
    m_ok = buttons->button(QDialogButtonBox::Ok);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    connect(buttons, &QDialogButtonBox::accepted, this, &resetpassword::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &resetpassword::reject);
    layout->addWidget(buttons);

    // Runs after every named widget exists; a button created later would not reach its slot.
    QMetaObject::connectSlotsByName(this);
}

QLineEdit *resetpassword::passwordField(const QString &objectName)
{
    auto *field = new QLineEdit(this);
    field->setObjectName(objectName);
    field->setFixedWidth(kPasswordFieldWidth);
    PasswordField::setUp(field);
    return field;
}

void resetpassword::generateValidationCode(bool simple)
{
    m_fileFrame->setVisible(!simple);
    if (simple) {
        setPasswordFieldsEnabled(true);
        setFixedSize(kWidth, kSimpleHeight);
        return;
    }
    // Each switch to the file mode draws a fresh code and locks the fields, so a file loaded for
    // an earlier code no longer counts.
    setPasswordFieldsEnabled(false);
    m_code->setText(drawCode());
    setFixedSize(kWidth, kFileHeight);
}

QString resetpassword::newPassword() const
{
    // Whitespace at either end is dropped, here and in the confirm check, so " abc " and "abc"
    // count as the same password.
    return m_newPassword->text().trimmed();
}

void resetpassword::accept()
{
    // While the fields are locked, as in the file mode before a fitting file, accept does nothing,
    // so the dialog cannot close accepted without a password.
    if (!m_newPassword->isEnabled())
        return;
    const QString title = ProgramIdentity::managementProgram().windowTitle;
    // Complexity is checked before the match, so a weak password is reported even when both fields
    // agree.
    if (!isPasswordComplex(newPassword())) {
        warn(title, message(kPasswordNotComplex));
        return;
    }
    if (m_confirmPassword->text().trimmed() != newPassword()) {
        warn(title, message(kPasswordsDiffer));
        return;
    }
    QDialog::accept();
}

void resetpassword::on_btnLoadExtBin_clicked()
{
    // Clearing and locking first means a cancelled or failed load leaves the fields locked, even
    // if an earlier file had opened them.
    m_newPassword->clear();
    m_confirmPassword->clear();
    setPasswordFieldsEnabled(false);

    const QString name = FileChoice::open(this, message(kOpenFileCaption), message(kBinaryFilter));
    // An empty name means the choice was cancelled; nothing is warned.
    if (name.isEmpty())
        return;
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly)) {
        warn(message(kReadFileTitle), message(kCannotOpenFile).arg(name));
        return;
    }
    const QByteArray plain = SimpleEnc::DecryptPasswordResetFile(file.readAll());
    file.close();

    const QString title = ProgramIdentity::managementProgram().windowTitle;
    // An empty decryption result is taken to mean the file is not a reset file.
    if (plain.isEmpty()) {
        warn(title, tr("This file is not a password reset file."));
        return;
    }
    const QString expected = expectedField();
    // Only the bytes before the first NUL are read; the rest is split at commas, and any one field
    // naming the code unlocks. For code 0A1B2C3D4E5F, the contents
    // 11:22:33:44:55:66,0a:1b:2c:3d:4e:5f match on the second field, because case is ignored.
    const qsizetype end = plain.indexOf('\0');
    const QList<QByteArray> fields = (end < 0 ? plain : plain.left(end)).split(',');
    for (const QByteArray &field : fields) {
        if (QString::fromLatin1(field).compare(expected, Qt::CaseInsensitive) == 0) {
            setPasswordFieldsEnabled(true);
            return;
        }
    }
    warn(title, tr("This password reset file does not fit the validation code shown."));
}

// OK is offered only once there is a password to set.
void resetpassword::setPasswordFieldsEnabled(bool enabled)
{
    m_newPassword->setEnabled(enabled);
    m_confirmPassword->setEnabled(enabled);
    m_ok->setEnabled(enabled);
}

// The code 0A1B2C3D4E5F is named in a reset file as 0A:1B:2C:3D:4E:5F.
QString resetpassword::expectedField() const
{
    const QString code = m_code->text();
    QStringList groups;
    for (int i = 0; i < kCodeLength; i += 2)
        groups << code.mid(i, 2);
    return groups.join(QLatin1Char(':'));
}

void resetpassword::warn(const QString &title, const QString &text)
{
    // Only an OK button is offered, and its answer is not read.
    DialogSeam::current().messageBox(this, QMessageBox::Warning, title, text, QMessageBox::Ok,
                                     QMessageBox::NoButton);
}
