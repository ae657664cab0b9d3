/*
 * Builds the create/edit user dialog: a stacked widget with a user page at index 0 and a
 * directory-group page at index 1, whose fields are collected into UserSettings. prepareCreate or
 * prepareEdit picks the page, title and height, and one of them runs before the dialog is shown.
 * Text fields reach _settings through their editingFinished slots, which takeOverTexts also calls
 * on OK. accept then asks the optional name-check delegate, runs check, and closes only when check
 * returns no message.
 */
#include "app/pages/createuser.h"

#include "desktop/DialogSeam.h"
#include "common/Messages.h"
#include "common/SystemHelpers.h"
#include "common/SystemSettings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpressionValidator>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {
const char kTitle[] = "Pylo Kestrum DB Server";
// Allows letters, digits, dot, dash and underscore, and accepts empty text. The constructor puts
// it on both password fields too, so passwords are limited to these characters.
const char kNamePattern[] = "^[A-Za-z0-9.\\-_]*$";
// Hexadecimal digits, with the blanks, dashes and braces of the forms a
// GUID is written in.
const char kGuidPattern[] = "^[0-9A-Fa-f {}\\-]*$";
// Sixteen pairs of digits with a blank between each two.
constexpr int kGuidMaxLength = 47;
constexpr int kNameMaxLength = 32;
// The line edits cap passwords at 12 characters before any complexity check.
constexpr int kPasswordMaxLength = 12;
constexpr int kDescriptionMaxLength = 128;
constexpr int kWidth = 350;
constexpr int kLocalHeight = 200;
constexpr int kLocalDirectoryHeight = 230;
constexpr int kDirectoryUserHeight = 170;
constexpr int kGroupHeight = 150;

constexpr unsigned kPasswordsDiffer = 54;
constexpr unsigned kPasswordNotComplex = 73;
constexpr unsigned kPasswordsEmpty = 74;
constexpr unsigned kAdministrator = 87;
constexpr unsigned kGuest = 88;
constexpr unsigned kGuidEmpty = 94;
constexpr unsigned kNameEmpty = 95;
constexpr unsigned kGuidLengthWrong = 97;
constexpr unsigned kDescriptionEmpty = 99;
constexpr unsigned kResetPasswordNeeded = 100;
constexpr unsigned kSomethingWrong = 45;

QString message(unsigned number)
{
    return Messages::instance()->text(number);
}

// The hexadecimal digits of a field, two per byte, in reverse byte order.
QString reversedBytes(const QString &digits)
{
    QString reversed;
    // Example: "12345678" gives "78563412". An odd length would drop its first digit, but the
    // captured fields passed in are always 8 or 4 digits long.
    for (qsizetype at = digits.size() - 2; at >= 0; at -= 2)
        reversed += digits.mid(at, 2);
    return reversed;
}

// A GUID as the directory login writes it: the 32 upper-case hexadecimal
// digits of its bytes in the order the directory sends them. Typed that
// way (blanks between the pairs allowed) it is taken as it is. The dashed
// form directories show, 8-4-4-4-12 digits with or without braces, writes
// its first three fields as numbers whose bytes the directory sends least
// significant first: those fields are turned round. Any other text keeps
// its dashes and braces, and fails the check.
QString guidText(const QString &text)
{
    static const QRegularExpression dashed(QStringLiteral(
        "^(\\{?)([0-9A-Fa-f]{8})-([0-9A-Fa-f]{4})-([0-9A-Fa-f]{4})-([0-9A-Fa-f]{4})-([0-9A-Fa-f]{12})(\\}?)$"));
    // Blanks are removed first, so pairs typed with blanks between them compare as one block. Case
    // is changed only in the result.
    const QString compact = QString(text).remove(QLatin1Char(' '));
    const QRegularExpressionMatch match = dashed.match(compact);
    // Braces must come as a pair: a lone "{" or "}" falls back to the compact text, which keeps
    // the brace and then fails isGuid.
    if (!match.hasMatch() || match.captured(1).isEmpty() != match.captured(7).isEmpty())
        return compact.toUpper();
    // Example: {00112233-4455-6677-8899-AABBCCDDEEFF} becomes 33221100 5544 7766 8899
    // AABBCCDDEEFF, joined without blanks.
    return (reversedBytes(match.captured(2)) + reversedBytes(match.captured(3)) + reversedBytes(match.captured(4))
            + match.captured(5) + match.captured(6))
        .toUpper();
}

bool isGuid(const QString &name)
{
    // Anchored at the very end: "$" would also match before a final line break.
    static const QRegularExpression digits(
        QRegularExpression::anchoredPattern(QStringLiteral("[0-9A-F]{32}")));
    // Needs exactly 32 upper-case hexadecimal digits, which is why guidText upper-cases its
    // result.
    return digits.match(name).hasMatch();
}

QLineEdit *lineEdit(QWidget *parent, const char *name, int maxLength)
{
    auto *field = new QLineEdit(parent);
    field->setObjectName(QLatin1String(name));
    field->setMaxLength(maxLength);
    return field;
}

QLabel *label(QWidget *parent, const char *name, const QString &text)
{
    auto *item = new QLabel(text, parent);
    item->setObjectName(QLatin1String(name));
    return item;
}

QComboBox *classCombo(QWidget *parent, const char *name)
{
    auto *combo = new QComboBox(parent);
    combo->setObjectName(QLatin1String(name));
    // Index 0 is the administrator entry and index 1 the guest entry. showClass and check rely on
    // that order.
    combo->addItem(message(kAdministrator));
    combo->addItem(message(kGuest));
    return combo;
}
}

createuser::UserNameValidCheckDelegate::~UserNameValidCheckDelegate() = default;

createuser::createuser(QWidget *parent) : QDialog(parent)
{
    buildForm();
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // The name field and both password fields share the name pattern. The user name field swaps to
    // the GUID pattern when the directory box is ticked.
    setNamePattern(m_userName);
    setNamePattern(m_defaultPw);
    setNamePattern(m_confirmPw);
    // Starts on the user page; prepareCreate or prepareEdit may switch to the group page.
    m_pages->setCurrentIndex(0);
}

void createuser::buildForm()
{
    setObjectName(QStringLiteral("createuser"));
    setWindowTitle(tr("Create User"));
    resize(kWidth, kLocalDirectoryHeight);
    setMinimumHeight(190);
    // Each mode later fixes the height, so the 190 minimum and this maximum only bound the first
    // layout.
    setMaximumHeight(kLocalDirectoryHeight);

    auto *layout = new QVBoxLayout(this);
    m_pages = new QStackedWidget(this);
    m_pages->setObjectName(QStringLiteral("stackedWidget"));
    m_pages->addWidget(buildUserPage());
    m_pages->addWidget(buildGroupPage());
    layout->addWidget(m_pages);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel,
                                         Qt::Horizontal, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    connect(buttons, &QDialogButtonBox::accepted, this, &createuser::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &createuser::reject);
    layout->addWidget(buttons);
    QMetaObject::connectSlotsByName(this);
}

QWidget *createuser::buildUserPage()
{
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("page"));
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);

    m_ldapUser = new QCheckBox(tr("Microsoft Active Directory User"), page);
    m_ldapUser->setObjectName(QStringLiteral("cbLdapUser"));
    // Shown only when prepareCreate is told that directory accounts are in use.
    m_ldapUser->hide();
    layout->addWidget(m_ldapUser);

    m_userForm = new QFormLayout;
    m_userNameLabel = label(page, "lbUserName", tr("User Name"));
    m_userName = lineEdit(page, "leUserName", kNameMaxLength);
    m_userForm->addRow(m_userNameLabel, m_userName);
    m_defaultPwLabel = label(page, "lbDefaultPw", tr("Default Password"));
    m_defaultPw = lineEdit(page, "leDefaultPw", kPasswordMaxLength);
    m_defaultPw->setEchoMode(QLineEdit::Password);
    m_userForm->addRow(m_defaultPwLabel, m_defaultPw);
    m_confirmPw = lineEdit(page, "leConfirmPw", kPasswordMaxLength);
    m_confirmPw->setEchoMode(QLineEdit::Password);
    m_userForm->addRow(label(page, "lbConfirmPw", tr("Confirm Password")), m_confirmPw);
    m_description = lineEdit(page, "leDescription", kDescriptionMaxLength);
    m_userForm->addRow(label(page, "lbDescription", tr("Description")), m_description);
    m_userClass = classCombo(page, "cbUserClass");
    m_userForm->addRow(label(page, "lbUserClass", tr("Authority")), m_userClass);
    layout->addLayout(m_userForm);
    return page;
}

// The group name is never typed: its row stays hidden.
QWidget *createuser::buildGroupPage()
{
    auto *page = new QWidget(this);
    page->setObjectName(QStringLiteral("page_2"));
    auto *form = new QFormLayout(page);
    form->setContentsMargins(0, 0, 0, 0);

    m_groupGuid = new QLineEdit(page);
    m_groupGuid->setObjectName(QStringLiteral("leGroupGUID"));
    form->addRow(label(page, "lbGroupGUID", tr("GUID")), m_groupGuid);
    m_groupName = lineEdit(page, "leGroupName", kNameMaxLength);
    form->addRow(label(page, "lbGroupName", tr("Group Name")), m_groupName);
    form->setRowVisible(m_groupName, false);
    m_groupDescription = lineEdit(page, "leGroupDescription", kDescriptionMaxLength);
    form->addRow(label(page, "lbGroupDescription", tr("Description")), m_groupDescription);
    m_groupClass = classCombo(page, "cbGroupClass");
    form->addRow(label(page, "lbGroupClass", tr("Authority")), m_groupClass);
    return page;
}

void createuser::setNamePattern(QLineEdit *field)
{
    field->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QString::fromLatin1(kNamePattern)), field));
}

void createuser::showPasswords(bool shown)
{
    // Hides each whole row, label included, not just the field.
    m_userForm->setRowVisible(m_defaultPw, shown);
    m_userForm->setRowVisible(m_confirmPw, shown);
}

void createuser::setGuidInput(QLineEdit *field)
{
    field->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QString::fromLatin1(kGuidPattern)), field));
    // Also raises the user name field's 32-character cap to 47 when that field is reused for a
    // GUID.
    field->setMaxLength(kGuidMaxLength);
}

// Index 0 is class 0, index 1 class 2; any other class selects nothing.
void createuser::showClass(QComboBox *combo, int userClass)
{
    combo->setCurrentIndex(userClass == 0 ? 0 : userClass == 2 ? 1 : -1);
}

// The password fields start empty: no stored or configured secret is ever
// put into a widget. Directory accounts get the directory-user password
// when the dialog is accepted.
void createuser::prepareCreate(bool directory, bool group, UserNameValidCheckDelegate *check)
{
    // With m_edit false, check demands a password for new local users.
    m_edit = false;
    m_check = check;
    m_ldapUser->setVisible(directory);
    _settings.adGroup = group;
    if (!directory) {
        // Local-only mode keeps the user page with its password rows and the hidden directory box.
        setFixedHeight(kLocalHeight);
    } else if (group) {
        setWindowTitle(tr("Add AD Group"));
        m_pages->setCurrentIndex(1);
        setGuidInput(m_groupGuid);
        setFixedHeight(kGroupHeight);
    } else {
        m_pages->setCurrentIndex(0);
        // setChecked emits no clicked signal, so the slot is called by hand to set up the GUID
        // layout.
        m_ldapUser->setChecked(true);
        on_cbLdapUser_clicked(true);
    }
}

void createuser::prepareEdit(const UserSettings &settings)
{
    m_edit = true;
    // Edits skip the name check: the name field is locked and the name already exists.
    m_check = nullptr;
    if (settings.adGroup) {
        setWindowTitle(tr("Edit AD Group"));
        m_pages->setCurrentIndex(1);
        setGuidInput(m_groupGuid);
        // The stored name is shown as it is, without going through guidText. The field is locked,
        // so takeOverTexts never rewrites it.
        m_groupGuid->setText(settings.name);
        m_groupGuid->setEnabled(false);
        m_groupName->setText(settings.groupName);
        m_groupName->setEnabled(false);
        m_groupDescription->setText(settings.description);
        showClass(m_groupClass, settings.userClass);
        setFixedHeight(kGroupHeight);
    } else {
        setWindowTitle(tr("Edit User"));
        m_pages->setCurrentIndex(0);
        m_ldapUser->setChecked(settings.adUser);
        m_ldapUser->setEnabled(false);
        m_userName->setText(settings.name);
        m_userName->setEnabled(false);
        if (settings.adUser) {
            on_cbLdapUser_clicked(true);
        } else {
            m_defaultPwLabel->setText(tr("Reset Password"));
            // For local users the password field becomes a reset field that starts empty. Leaving
            // it empty keeps the stored credential.
            m_defaultPw->clear();
        }
        m_description->setText(settings.description);
        showClass(m_userClass, settings.userClass);
    }
    // Assigned after the widgets are set, replacing whatever the slot call above wrote into
    // _settings.
    _settings = settings;
}

void createuser::on_cbLdapUser_clicked(bool checked)
{
    if (checked) {
        setFixedHeight(kDirectoryUserHeight);
        // Password rows hide because check gives directory accounts the configured directory-user
        // password.
        showPasswords(false);
        m_userNameLabel->setText(tr("GUID"));
        setGuidInput(m_userName);
    } else {
        setFixedHeight(kLocalDirectoryHeight);
        showPasswords(true);
        m_userNameLabel->setText(tr("User Name"));
        // Restores the 32-character name limit before the validator is swapped back.
        m_userName->setMaxLength(kNameMaxLength);
        setNamePattern(m_userName);
    }
    _settings.adUser = checked;
}

void createuser::on_leUserName_editingFinished()
{
    const QString text = m_userName->text().trimmed();
    // Local names are only trimmed; for GUIDs, guidText also removes every inner blank.
    _settings.name = m_ldapUser->isChecked() ? guidText(text) : text;
}

void createuser::on_leGroupGUID_editingFinished()
{
    _settings.name = guidText(m_groupGuid->text());
}

void createuser::on_leDescription_editingFinished()
{
    _settings.description = m_description->text();
}

void createuser::on_leGroupDescription_editingFinished()
{
    _settings.description = m_groupDescription->text();
}

void createuser::on_leGroupName_editingFinished()
{
    _settings.groupName = m_groupName->text();
}

// A field commits its text when it loses focus; OK must not depend on
// which field had the focus, so it takes every editable text over itself.
void createuser::takeOverTexts()
{
    if (m_pages->currentIndex() == 1) {
        // A disabled GUID field, as when editing, is skipped, so the stored name is never replaced
        // by its normalized form.
        if (m_groupGuid->isEnabled())
            on_leGroupGUID_editingFinished();
        on_leGroupDescription_editingFinished();
    } else {
        if (m_userName->isEnabled())
            on_leUserName_editingFinished();
        on_leDescription_editingFinished();
    }
}

QString createuser::check()
{
    const bool guid = _settings.adUser || _settings.adGroup;
    // Example: a directory user with an empty GUID gets the GUID message, and a local user gets
    // the name message.
    if (_settings.name.trimmed().isEmpty())
        return message(guid ? kGuidEmpty : kNameEmpty);
    // Example: 31 hexadecimal digits, or a dashed GUID with a single brace, fail here.
    if (guid && !isGuid(_settings.name)) {
        qDebug() << "_settings.name.length()" << _settings.name.length();
        return message(kGuidLengthWrong);
    }
    if (_settings.description.trimmed().isEmpty())
        return message(kDescriptionEmpty);

    if (guid) {
        // Directory accounts always take the configured directory-user password, which replaces
        // any stored credential, even when editing.
        _settings.credential = SystemSettings::directoryUserPassword();
        if (_settings.credential.isEmpty())
            return message(kSomethingWrong);
    } else if (!m_edit) {
        // A new local user gets only the password typed for it.
        _settings.credential.clear();
    }

    const QString typed = m_defaultPw->text().trimmed();
    // A password typed in directory mode is ignored; its fields are hidden then anyway.
    if (!typed.isEmpty() && !guid) {
        if (!isPasswordComplex(typed))
            return message(kPasswordNotComplex);
        if (m_confirmPw->text().trimmed() != typed)
            return message(kPasswordsDiffer);
        _settings.credential = typed;
    } else if (!m_edit && _settings.credential.trimmed().isEmpty()) {
        return message(kPasswordsEmpty);
    }

    // No selection (a class this dialog does not offer) keeps the class.
    const int index = (_settings.adGroup ? m_groupClass : m_userClass)->currentIndex();
    if (index >= 0) {
        // Example: stored class 2 with the administrator entry chosen gives chosen 0, which counts
        // as a change.
        const int chosen = index == 0 ? 0 : 2;
        if (chosen != _settings.userClass) {
            // A local user whose class changes must also type a new password in the same dialog.
            if (!guid && typed.isEmpty())
                return message(kResetPasswordNeeded);
            _settings.userClass = chosen;
        }
    }
    return QString();
}

void createuser::accept()
{
    takeOverTexts();
    // The name check runs before check, on the text just taken over; edits set no checker.
    if (m_check && !m_check->isUserNameValid(_settings.name))
        return;
    const QString failure = check();
    if (!failure.isEmpty()) {
        // The dialog stays open on any failure, with the fields as the user left them.
        warn(failure);
        return;
    }
    QDialog::accept();
}

void createuser::warn(const QString &text)
{
    DialogSeam::current().messageBox(this, QMessageBox::Warning, QString::fromLatin1(kTitle), text,
                                     QMessageBox::Ok, QMessageBox::Ok);
}
