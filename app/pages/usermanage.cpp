/*
 * Shows the stored accounts in a six-column table and lets an administrator add, edit, remove and
 * reclassify them. Each row holds its account record in the select column's item; every edit works
 * on a copy of that record and writes the copy back as the private user. Storage calls go through
 * SequentialStorageAccessHelper and return an async result, and the delegate set as the result's
 * finishedDelegate handles the outcome later (AsyncReadAllUserDelegate, CreateUserDelegate,
 * AsyncWriteUserDelegate, DeleteUserDelegate). showStored copies stored fields back into the held
 * record of the row with the same name. A file-level guarded pointer gives current() the page
 * constructed last, and runDialog runs modal dialogs so that a page deleted during a dialog is
 * detected.
 */
#include "app/pages/usermanage.h"

#include "desktop/CheckBoxDelegate.h"
#include "desktop/ComboBoxItemDelegate.h"
#include "desktop/DesktopPalette.h"
#include "desktop/DialogSeam.h"
#include "desktop/LineEditItemDelegate.h"
#include "desktop/NullItemDelegate.h"
#include "app/servicelink/SequentialStorageAccessHelper.h"
#include "desktop/ToastDelegate.h"
#include "desktop/multibuttonwidget.h"
#include "app/pages/AsyncWriteUserDelegate.h"
#include "app/pages/ClassItemDelegate.h"
#include "app/pages/CreateUserDelegate.h"
#include "app/pages/DescriptionText.h"
#include "app/pages/DeleteUserDelegate.h"
#include "app/pages/MultiButtonDelegate.h"
#include "app/pages/UserManageDelegate.h"
#include "app/pages/UserNameCheckDelegate.h"
#include "app/pages/accesscontrol.h"
#include "app/pages/createuser.h"
#include "app/pages/usermanage/AsyncReadAllUserDelegate.h"
#include "app/login/resetpassword.h"
#include "common/ConfigHandler.h"
#include "common/Messages.h"
#include "common/SystemSettings.h"
#include "model/GroupVisibleParam.h"
#include "model/UserProfileParam.h"
#include "server/HelperEventHandler.h"
#include "server/HelperEventHandlerMap.h"
#include "server/PrivateUserCredentials.h"
#include "server/SessionTokens.h"
#include "storage/LocalStorage.h"

#include <QDebug>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

using namespace _usermanage;

namespace {
// Used as the page's object name and also as the source and destination hint of every storage
// request the page makes.
const QString kPageName = QStringLiteral("usermanage");
// Title of the warning boxes shown by warn.
const char kTitle[] = "Pylo Kestrum DB Server";
const char kGeneral[] = "General";
// Accounts of this class are never shown in the table (see isShown).
const char kPowerUserClass[] = "99";
const char kLocalUser[] = "Local User";
const char kAdUser[] = "AD User";
const char kAdGroup[] = "AD Group";
constexpr int kDescriptionMaxLength = 128;

// Numbers of texts looked up through message().
constexpr unsigned kSomethingWrong = 45;
constexpr unsigned kBusy = 56;
constexpr unsigned kDeleteQuestion = 78;
constexpr unsigned kAdministrator = 87;
constexpr unsigned kGuest = 88;
constexpr unsigned kDescriptionEmpty = 99;

// A QPointer, so it reads null once the page is deleted; the constructor sets it and the
// destructor clears it only if it still points at that page.
QPointer<usermanage> g_page;

QString message(unsigned number)
{
    return Messages::instance()->text(number);
}

QString hints()
{
    StorageAccessHelper::SessionCustomData data;
    data.setValue(StorageAccessHelper::SessionCustomData::e_SourceHint, kPageName);
    data.setValue(StorageAccessHelper::SessionCustomData::e_DestinationHint, kPageName);
    return data.toString();
}

// Starts from the plain hints and adds the refresh-user-list hint; every write, create and delete
// on this page uses it.
QString writeHints()
{
    StorageAccessHelper::SessionCustomData data(hints());
    data.setValue(StorageAccessHelper::SessionCustomData::e_RefreshUserListHint, QStringLiteral("True"));
    return data.toString();
}

QPushButton *button(QWidget *parent, const char *name, const QString &text)
{
    auto *item = new QPushButton(text, parent);
    item->setObjectName(QLatin1String(name));
    return item;
}

// A row is shown only for a UserData record that is neither the private user nor of the hidden
// class; for example, a record of class "99" is dropped.
bool isShown(const pDataObj &record)
{
    return UserData::castDataObj(record)
           && record->value(UserData::e_user_name) != QLatin1String(LocalStorage::kPrivateUserName)
           && record->value(UserData::e_user_class) != QLatin1String(kPowerUserClass);
}

// The group flag wins: settings with both adGroup and adUser set give "AD Group".
QString loginInfo(const createuser::UserSettings &settings)
{
    if (settings.adGroup)
        return QLatin1String(kAdGroup);
    return QLatin1String(settings.adUser ? kAdUser : kLocalUser);
}

// Runs a dialog of the page modally and, unless the dialog was deleted
// meanwhile (with the page), hands it to `take` before deleting it. The
// dialog's result, Rejected when it is gone.
template <typename Dialog, typename Take>
int runDialog(Dialog *created, Take take)
{
    // The guarded pointer turns null if the dialog is deleted during exec, for example together
    // with its parent page.
    const QPointer<Dialog> dialog = created;
    const int answer = DialogSeam::current().exec(*dialog);
    if (!dialog)
        return QDialog::Rejected;
    // take runs before the delete, so the caller copies its results out while the dialog still
    // exists.
    take(*dialog);
    delete dialog;
    return answer;
}

// A copy of the record to edit; the row keeps the held one.
UserData copyOf(const pDataObj &record)
{
    // Dereferences the cast without a check, so each caller first makes sure castDataObj succeeds.
    return UserData(*UserData::castDataObj(record));
}
}

namespace _usermanage {

// The select item holds the record, which is what recordAt and rowOf later use to map rows to
// accounts.
void setUserRow(QTableWidget *table, const pDataObj &record, int row, usermanage *page)
{
    auto *select = new PrivTableWidgetItem(QString(), record);
    // Giving the item a check state makes it a check box; on_btnRemove_clicked collects the rows
    // whose state is Checked.
    select->setData(Qt::CheckStateRole, Qt::Unchecked);
    table->setItem(row, usermanage::kColumnSelect, select);
    table->setItem(row, usermanage::kColumnName, new QTableWidgetItem(record->value(UserData::e_user_name)));
    table->setItem(row, usermanage::kColumnType, new QTableWidgetItem(record->value(UserData::e_login_info)));
    table->setItem(row, usermanage::kColumnDescription, new QTableWidgetItem(usermanage::descriptionOf(record)));
    table->setItem(row, usermanage::kColumnAuthority,
                   new QTableWidgetItem(usermanage::classText(record->value(UserData::e_user_class))));
    // An empty item lies under the cell widget that carries the row's action buttons for this
    // record.
    table->setItem(row, usermanage::kColumnAttribute, new QTableWidgetItem());
    auto *buttons = new multibuttonwidget;
    buttons->setActionsDelegate(new MultiButtonDelegate(record, page));
    table->setCellWidget(row, usermanage::kColumnAttribute, buttons);
}

}

usermanage *usermanage::current()
{
    return g_page;
}

usermanage::usermanage(QWidget *parent) : QWidget(parent)
{
    // Order matters: buildForm creates m_msg, which the toast needs, and g_page is set before the
    // table delegates are made.
    buildForm();
    m_toast = std::make_unique<ToastDelegate>(m_msg);
    g_page = this;
    setupTable();
    // The delegate is added only when handler 0 exists; otherwise m_events stays null and the
    // destructor has nothing to remove.
    if (HelperEventHandlerPtr handler = HelperEventHandlerMap::value(0)) {
        m_events = new UserManageDelegate(this);
        handler->addDelegate(m_events);
    }
}

usermanage::~usermanage()
{
    // The handler outlives the page; its delegate must not.
    if (m_events) {
        if (HelperEventHandlerPtr handler = HelperEventHandlerMap::value(0)) {
            // The delegate is deleted only when the handler reports that it removed it.
            if (handler->removeDelegate(m_events))
                delete m_events;
        }
    }
    // A page constructed later may already have replaced g_page; that one is left in place.
    if (g_page == this)
        g_page = nullptr;
}

void usermanage::buildForm()
{
    setObjectName(kPageName);
    setWindowTitle(QStringLiteral("Form"));
    resize(800, 500);
    DesktopPalette::makePanel(this);
    auto *layout = new QVBoxLayout(this);

    auto *titleFrame = new QFrame(this);
    titleFrame->setObjectName(QStringLiteral("frmTitle"));
    auto *titleRow = new QHBoxLayout(titleFrame);
    auto *title = new QLabel(tr("Manage User"), titleFrame);
    title->setObjectName(QStringLiteral("lbTitle"));
    DesktopPalette::makeTitle(title);
    titleRow->addWidget(title);
    titleRow->addStretch();
    m_add = button(titleFrame, "btnAdd", tr("Add"));
    m_addGroup = button(titleFrame, "btnAddGroup", tr("Add AD Group"));
    m_remove = button(titleFrame, "btnRemove", tr("Remove"));
    titleRow->addWidget(m_add);
    titleRow->addWidget(m_addGroup);
    titleRow->addWidget(m_remove);
    layout->addWidget(titleFrame);

    // Six columns, one for each kColumn index used below.
    m_table = new QTableWidget(0, 6, this);
    m_table->setObjectName(QStringLiteral("tbUserList"));
    layout->addWidget(m_table, 1);

    auto *bottom = new QHBoxLayout;
    m_msg = new QLabel(QStringLiteral("TextLabel"), this);
    m_msg->setObjectName(QStringLiteral("lbMsg"));
    bottom->addWidget(m_msg, 1);
    m_back = button(this, "btnBack", tr("Back"));
    bottom->addWidget(m_back);
    layout->addLayout(bottom);
    // Connects on_btnAdd_clicked, on_btnAddGroup_clicked, on_btnRemove_clicked and
    // on_btnBack_clicked through the object names set above, so it must run after those names are
    // set.
    QMetaObject::connectSlotsByName(this);
}

void usermanage::setupTable()
{
    m_table->setHorizontalHeaderLabels(
        {tr("Select"), tr("User Name/GUID"), tr("Type"), tr("Description"), tr("Authority"), tr("Attribute")});
    m_table->setFocusPolicy(Qt::NoFocus);
    // Rows are found by position (recordAt, rowOf), which sorting would rearrange.
    m_table->setSortingEnabled(false);
    // The description takes the room the other columns leave; the row
    // buttons' column is only as wide as they are.
    QHeaderView *header = m_table->horizontalHeader();
    header->setMinimumSectionSize(80);
    header->setSectionResizeMode(kColumnDescription, QHeaderView::Stretch);
    header->setSectionResizeMode(kColumnAttribute, QHeaderView::ResizeToContents);

    m_table->setItemDelegateForColumn(kColumnSelect, new CheckBoxDelegate(m_table));
    m_table->setItemDelegateForColumn(kColumnName, new NullItemDelegate(m_table));
    m_table->setItemDelegateForColumn(kColumnType, new NullItemDelegate(m_table));
    auto *description = new LineEditItemDelegate(m_table);
    // Descriptions are limited to 128 characters at input.
    description->setMaxLength(kDescriptionMaxLength);
    m_table->setItemDelegateForColumn(kColumnDescription, description);
    // AfterEdit passes the row and the new text to description_changed; the authority editor does
    // the same for user_class_changed.
    connect(description, &LineEditItemDelegate::AfterEdit, this, &usermanage::description_changed);
    auto *authority = new ComboBoxItemDelegate(m_table);
    authority->setItemSpawnDelegate(new ClassItemDelegate);
    m_table->setItemDelegateForColumn(kColumnAuthority, authority);
    connect(authority, &ComboBoxItemDelegate::AfterEdit, this, &usermanage::user_class_changed);

    m_table->setColumnWidth(kColumnSelect, 50);
    // Wide enough for a whole GUID, but never under 150px.
    m_table->setColumnWidth(kColumnName, qMax(150, guidWidth(m_table->fontMetrics())));
    m_table->setColumnWidth(kColumnType, 70);
    // The class editor fills its cell (a grid line narrower than the
    // column): the column is as wide as the editor needs for its texts.
    const int gridLine = m_table->showGrid() ? 1 : 0;
    m_table->setColumnWidth(kColumnAuthority,
                            qMax(100, authority->editorWidth(m_table->viewport()) + gridLine));
}

// A directory account's name is its GUID: 32 hexadecimal digits, shown whole.
int usermanage::guidWidth(const QFontMetrics &metrics)
{
    // Takes the widest of the sixteen digits: if that is 7px, the column needs 32 × 7 + 12 =
    // 236px.
    int widest = 0;
    for (const QChar digit : QStringLiteral("0123456789ABCDEF"))
        widest = qMax(widest, metrics.horizontalAdvance(digit));
    constexpr int kCellPadding = 12;
    return 32 * widest + kCellPadding;
}

bool usermanage::directorySupport()
{
    // Only the exact text "True" enables it; a missing value defaults to "False".
    return ConfigHandler::instance()->value(ConfigHandlerKey::EnableAdCert, QStringLiteral("False"))
           == QLatin1String("True");
}

// Returns -1 when no result comes back, the storage status when it is non-zero, and 0 once the
// read has started; the rows are filled later by the delegate.
int usermanage::refreshUserList()
{
    // The group button is only ever hidden here, never shown again.
    if (!directorySupport())
        m_addGroup->hide();
    // Stops a pending toast and clears its text, so an old message does not outlive the reload.
    m_toast->timer.stop();
    m_msg->setText(QString());

    SequentialStorageAccessHelper helper;
    helper.customData = hints();
    const StorageAccessHelper::pAsyncResult result = helper.readAsPrivateUser(nullptr);
    if (!result)
        return -1;
    if (result->status != 0)
        return result->status;
    // The delegate is attached only after the status check, so a refused read never gets one.
    result->finishedDelegate.reset(new AsyncReadAllUserDelegate(this));
    return 0;
}

// One row per shown account, counted from the accounts themselves.
void usermanage::loadUsers(const QList<pDataObj> &users)
{
    QList<pDataObj> shown;
    for (const pDataObj &record : users) {
        if (isShown(record))
            shown.append(record);
    }
    // Clearing to zero rows first drops the old items and cell widgets before the table is resized
    // for the new list.
    m_table->setRowCount(0);
    m_table->setSortingEnabled(false);
    m_table->setRowCount(int(shown.size()));
    // No cell stays current from the previous list.
    m_table->setCurrentIndex(QModelIndex());
    for (int row = 0; row < shown.size(); ++row)
        setUserRow(m_table, shown.at(row), row, this);
    qDebug() << "usermanage::loadUsers shown" << shown.size();
}

bool usermanage::showStored(const pDataObj &user)
{
    // Matches the first row whose name cell equals the stored name; false when no row matches or
    // that row holds no record.
    const QString name = user->value(UserData::e_user_name);
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const QTableWidgetItem *nameItem = m_table->item(row, kColumnName);
        if (!nameItem || nameItem->text() != name)
            continue;
        const pDataObj held = recordAt(row);
        if (!held)
            return false;
        for (UserData::Key key : {UserData::e_credential, UserData::e_profile, UserData::e_last_login,
                                  UserData::e_login_info, UserData::e_user_class})
            held->setValueAt(key, user->value(key));
        // The authority and description cells are redrawn from the updated held record.
        if (QTableWidgetItem *item = m_table->item(row, kColumnAuthority))
            item->setText(classText(held->value(UserData::e_user_class)));
        if (QTableWidgetItem *item = m_table->item(row, kColumnDescription))
            item->setText(descriptionOf(held));
        return true;
    }
    return false;
}

void usermanage::enableWidgets(bool enable)
{
    for (QWidget *widget : std::initializer_list<QWidget *>{m_add, m_addGroup, m_back, m_remove, m_table})
        widget->setEnabled(enable);
}

// Written as the private user, as accounts are created: an administrator
// edits other accounts, and the account itself may not change its own
// rights. The storage's own rules still hold (a new class needs a new
// password).
int usermanage::writeUser(const UserData &record)
{
    // The shared copy is handed to the request and to AsyncWriteUserDelegate; returns -1, the
    // storage status, or 0 when the write has started.
    auto copy = QSharedPointer<UserData>::create(record);
    SequentialStorageAccessHelper helper;
    helper.customData = writeHints();
    const StorageAccessHelper::pAsyncResult result = helper.AuthAndWriteAsync(
        PrivateUserCredentials(), {DataSetItem{DataSet::e_write, copy}}, false, systemToken(), false);
    if (!result)
        return -1;
    if (result->status != 0)
        return result->status;
    result->finishedDelegate.reset(new AsyncWriteUserDelegate(copy));
    return 0;
}

// Compares the held records with ==, not the names; -1 when no row holds this record, for example
// after a reload.
int usermanage::rowOf(const pDataObj &record) const
{
    for (int row = 0; row < m_table->rowCount(); ++row) {
        if (recordAt(row) == record)
            return row;
    }
    return -1;
}

pDataObj usermanage::recordAt(int row) const
{
    // A missing select item, or one of another type, gives an empty record.
    const auto *item = dynamic_cast<PrivTableWidgetItem *>(m_table->item(row, kColumnSelect));
    return item ? item->record() : pDataObj();
}

void usermanage::showError(const QString &text)
{
    m_toast->showMessage(text, true);
}

// The status only goes to the debug log; the user sees the same busy text whatever the status.
void usermanage::reportRefused(int status)
{
    qDebug() << "usermanage::reportRefused" << status;
    showError(message(kBusy));
}

// "0", "1" and "2" map to the administrator, General and guest texts; any other number (say "99")
// or a non-number gives an empty text.
QString usermanage::classText(const QString &userClass)
{
    bool number = false;
    const int value = userClass.toInt(&number);
    if (!number)
        return QString();
    switch (value) {
    case 0:
        return message(kAdministrator);
    case 1:
        return QLatin1String(kGeneral);
    case 2:
        return message(kGuest);
    default:
        return QString();
    }
}

// Not an exact inverse: any text other than the administrator and General texts, the empty text
// included, gives 2.
int usermanage::classOfText(const QString &text)
{
    if (text == message(kAdministrator))
        return 0;
    return text == QLatin1String(kGeneral) ? 1 : 2;
}

// The shown form of the stored description; storedDescriptionOf reads the raw value from the
// profile.
QString usermanage::descriptionOf(const pDataObj &record)
{
    return DescriptionText::shown(storedDescriptionOf(record));
}

QString usermanage::storedDescriptionOf(const pDataObj &record)
{
    return UserProfileParam(record->value(UserData::e_profile)).value(UserProfileParam::e_Description);
}

void usermanage::setCell(const pDataObj &record, int column, const QString &text)
{
    const int row = rowOf(record);
    // Nothing happens when the record no longer has a row or the cell has no item.
    if (row >= 0 && m_table->item(row, column))
        m_table->item(row, column)->setText(text);
}

void usermanage::warn(const QString &text)
{
    DialogSeam::current().messageBox(this, QMessageBox::Warning, QString::fromLatin1(kTitle), text,
                                     QMessageBox::Ok, QMessageBox::Ok);
}

void usermanage::on_btnAdd_clicked()
{
    addAccount(false);
}

void usermanage::on_btnAddGroup_clicked()
{
    addAccount(true);
}

void usermanage::addAccount(bool group)
{
    // The name check lives on the stack, and runDialog deletes the dialog before this method
    // returns, so the dialog cannot outlive it.
    UserNameCheckDelegate check(m_table);
    auto *dialog = new createuser(this);
    dialog->prepareCreate(directorySupport(), group, &check);
    createuser::UserSettings settings;
    // A result other than Accepted, or a dialog deleted during exec, leaves without writing.
    if (runDialog(dialog, [&](createuser &done) { settings = done._settings; }) != QDialog::Accepted)
        return;

    auto record = QSharedPointer<UserData>::create();
    record->setValue(UserData::e_user_name, settings.name);
    record->setValue(UserData::e_user_class, QString::number(settings.userClass));
    record->setValue(UserData::e_credential, settings.credential);
    record->setValue(UserData::e_login_info, loginInfo(settings));
    // The directory group name is stored in extension1 only for groups.
    if (settings.adGroup)
        record->setValue(UserData::e_extension1, settings.groupName);
    UserProfileParam profile;
    profile.setValue(UserProfileParam::e_Description, settings.description);
    // A new profile carries only the description.
    record->setValue(UserData::e_profile, profile.toString(true));

    SequentialStorageAccessHelper helper;
    helper.customData = writeHints();
    const StorageAccessHelper::pAsyncResult result = helper.AuthAndWriteAsync(
        PrivateUserCredentials(), {DataSetItem{DataSet::e_createUser, record}}, false,
        systemToken(), true);
    // A missing result is reported as status -1.
    if (!result || result->status != 0) {
        reportRefused(result ? result->status : -1);
        return;
    }
    result->finishedDelegate.reset(new CreateUserDelegate(this, record));
}

void usermanage::editUser(const pDataObj &record)
{
    const UserData *user = UserData::castDataObj(record);
    if (!user)
        return;
    UserData copy = copyOf(record);
    const QString kind = record->value(UserData::e_login_info);

    createuser::UserSettings settings;
    settings.name = record->value(UserData::e_user_name);
    settings.credential = record->value(UserData::e_credential);
    settings.description = descriptionOf(record);
    settings.adUser = kind == QLatin1String(kAdUser);
    settings.adGroup = kind == QLatin1String(kAdGroup);
    // The group name is passed only for AD groups; other accounts get an empty one.
    settings.groupName = settings.adGroup ? record->value(UserData::e_extension1) : QString();
    // A class that is not a number gives 0.
    settings.userClass = record->value(UserData::e_user_class).toInt();

    auto *dialog = new createuser(this);
    dialog->prepareEdit(settings);
    createuser::UserSettings edited;
    if (runDialog(dialog, [&](createuser &done) { edited = done._settings; }) != QDialog::Accepted)
        return;

    copy.setValue(UserData::e_user_name, edited.name);
    copy.setValue(UserData::e_credential, edited.credential);
    copy.setValue(UserData::e_login_info, loginInfo(edited));
    if (edited.adGroup)
        copy.setValue(UserData::e_extension1, edited.groupName);
    copy.setValue(UserData::e_user_class, QString::number(edited.userClass));
    UserProfileParam profile(copy.value(UserData::e_profile));
    profile.setValue(UserProfileParam::e_Description,
                     DescriptionText::toStore(edited.description, storedDescriptionOf(record)));
    copy.setValue(UserData::e_profile, profile.toString(true));
    const int status = writeUser(copy);
    if (status != 0)
        reportRefused(status);
}

void usermanage::editAccess(const pDataObj &record)
{
    if (!UserData::castDataObj(record))
        return;
    UserData copy = copyOf(record);
    UserProfileParam profile(copy.value(UserData::e_profile));
    // The group-visibility setting is kept inside the profile's AppData value.
    GroupVisibleParam visible = GroupVisibleParam::parse(profile.value(UserProfileParam::e_AppData));

    accesscontrol::AccessSettings settings;
    settings.userName = record->value(UserData::e_user_name);
    settings.description = descriptionOf(record);
    settings.groupVisible = visible.value(GroupVisibleParam::e_GroupVisibleSetting);
    // Only "Pub" counts as public; any other stored value opens the dialog as private, and the
    // write stores either "Pub" or "Priv".
    settings.isPublic = profile.value(UserProfileParam::e_DataAccessPolicy) == QLatin1String("Pub");

    auto *dialog = new accesscontrol(this);
    dialog->loadUser(settings);
    accesscontrol::AccessSettings chosen;
    if (runDialog(dialog, [&](accesscontrol &done) { chosen = done.settings(); }) != QDialog::Accepted)
        return;

    profile.setValue(UserProfileParam::e_DataAccessPolicy,
                     QLatin1String(chosen.isPublic ? "Pub" : "Priv"));
    visible.setValue(GroupVisibleParam::e_GroupVisibleSetting, chosen.groupVisible);
    profile.setValue(UserProfileParam::e_AppData, visible.toString(true));
    copy.setValue(UserData::e_profile, profile.toString(true));
    const int status = writeUser(copy);
    if (status != 0)
        reportRefused(status);
}

void usermanage::description_changed(int row, QString text)
{
    const pDataObj record = recordAt(row);
    if (!UserData::castDataObj(record))
        return;
    UserData copy = copyOf(record);
    UserProfileParam profile(copy.value(UserData::e_profile));
    const QString stored = storedDescriptionOf(record);
    // A blank or all-whitespace description is refused, and the cell goes back to the stored text.
    if (text.trimmed().isEmpty()) {
        warn(message(kDescriptionEmpty));
        setCell(record, kColumnDescription, DescriptionText::shown(stored));
        return;
    }
    // Compared with the shown form, so an edit that leaves the text as shown writes nothing.
    if (text == DescriptionText::shown(stored))
        return;
    profile.setValue(UserProfileParam::e_Description, text);
    copy.setValue(UserData::e_profile, profile.toString(true));
    const int status = writeUser(copy);
    if (status != 0) {
        qDebug() << "usermanage::description_changed write user error" << status;
        showError(message(kSomethingWrong));
        // When the write cannot start, the cell goes back to the stored text.
        setCell(record, kColumnDescription, DescriptionText::shown(stored));
    }
}

void usermanage::user_class_changed(int row, QString text)
{
    const pDataObj record = recordAt(row);
    if (!UserData::castDataObj(record))
        return;
    UserData copy = copyOf(record);
    const QString storedClass = record->value(UserData::e_user_class);
    const int chosen = classOfText(text);
    // No write when the class is unchanged: stored "1" and the General text both give 1. A
    // non-number stored class counts as 0.
    if (chosen == storedClass.toInt())
        return;

    QString password;
    // Local accounts need a new password typed in the reset dialog; directory accounts get the
    // system's directory user password.
    if (record->value(UserData::e_login_info) == QLatin1String(kLocalUser)) {
        // Guards against the page being deleted while the dialog runs.
        const QPointer<usermanage> self(this);
        auto *dialog = new resetpassword(this);
        dialog->generateValidationCode(true);
        const int answer = runDialog(dialog, [&](resetpassword &done) { password = done.newPassword(); });
        if (!self)
            return;
        // The row is found again by its record: a reload may have run.
        if (answer != QDialog::Accepted) {
            // A cancelled dialog puts the stored class text back in the cell.
            setCell(record, kColumnAuthority, classText(storedClass));
            return;
        }
    } else {
        password = SystemSettings::directoryUserPassword();
    }

    copy.setValue(UserData::e_user_class, QString::number(chosen));
    copy.setValue(UserData::e_credential, password);
    const int status = writeUser(copy);
    if (status != 0) {
        qDebug() << "usermanage::user_class_changed write user error" << status;
        showError(message(kSomethingWrong));
        // When the write cannot start, the authority cell goes back to the stored class.
        setCell(record, kColumnAuthority, classText(storedClass));
    }
}

void usermanage::on_btnRemove_clicked()
{
    QStringList names;
    QList<pDataObj> records;
    bool asked = false;
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const QTableWidgetItem *select = m_table->item(row, kColumnSelect);
        if (!select || select->data(Qt::CheckStateRole).toInt() != Qt::Checked)
            continue;
        // The question is asked once, at the first checked row; answering No leaves before any
        // account is collected.
        if (!asked) {
            asked = true;
            if (DialogSeam::current().messageBox(this, QMessageBox::Question,
                                                 QStringLiteral("Pylo DB Server"),
                                                 message(kDeleteQuestion),
                                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
                != QMessageBox::Yes)
                return;
        }
        const pDataObj record = recordAt(row);
        // Checked rows without a UserData record are skipped.
        if (UserData::castDataObj(record)) {
            names.append(record->value(UserData::e_user_name));
            records.append(record);
        }
    }
    // Nothing checked means nothing is asked and nothing deleted.
    if (names.isEmpty())
        return;

    SequentialStorageAccessHelper helper;
    helper.customData = writeHints();
    // Accounts are deleted by name, together with their data.
    const StorageAccessHelper::pAsyncResult result = helper.DeleteUserAndAllData(names);
    if (!result || result->status != 0) {
        qDebug() << "usermanage::on_btnRemove_clicked delete user error" << (result ? result->status : -1);
        reportRefused(result ? result->status : -1);
        return;
    }
    // The delete delegate gets the records themselves, so it can find their rows by identity.
    result->finishedDelegate.reset(new DeleteUserDelegate(this, records));
}

void usermanage::on_btnBack_clicked()
{
    // The rows are dropped when leaving, so the next refreshUserList starts from an empty table.
    m_table->setRowCount(0);
    hide();
}
