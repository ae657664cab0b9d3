/*
 * Runs the import and export page: it builds its widgets in code, fills the two owner lists from a
 * queued read of the users, and turns the Ok buttons into queued storage sessions. An import reads
 * the chosen file, strips a leading byte-order mark, decrypts the file when it is not plain XML,
 * parses it by version and refuses files that carry user accounts before queueing a write. An
 * export checks the file name and queues a read whose completion writes the file. The calls here
 * only queue each session and attach a completion delegate, so results arrive later in
 * AsyncReadAllUserDelegate, AsyncReadStoredNamesDelegate, AsyncWriteDelegate or
 * AsyncReadAllDelegate. The owner lists must be loaded before Ok is pressed, because credentialsOf
 * reads their current entry.
 */
#include "app/pages/devicelistmanage.h"

#include "app/pages/devicelistmanage/AsyncReadAllDelegate.h"
#include "app/pages/devicelistmanage/AsyncReadAllUserDelegate.h"
#include "app/pages/devicelistmanage/AsyncReadStoredNamesDelegate.h"
#include "app/pages/devicelistmanage/AsyncWriteDelegate.h"
#include "app/pages/devicelistmanage/DataCountDelegate.h"
#include "app/pages/devicelistmanage/ImportFileCause.h"
#include "app/pages/devicelistmanage/UserDataDelegate.h"
#include "app/servicelink/SequentialStorageAccessHelper.h"
#include "common/CallbackPair.h"
#include "common/Messages.h"
#include "common/SimpleEnc.h"
#include "desktop/DesktopPalette.h"
#include "desktop/DialogSeam.h"
#include "desktop/FileChoice.h"
#include "desktop/ToastDelegate.h"
#include "model/DataObjTypeLists.h"
#include "model/DataSetXml.h"
#include "model/DevListXml.h"
#include "server/HelperEventHandler.h"
#include "server/HelperEventHandlerMap.h"
#include "server/PrivateUserCredentials.h"
#include "server/SessionTokens.h"
#include "storage/LocalStorage.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDebug>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

using namespace _devicelistmanage;

namespace {
const QString kPageName = QStringLiteral("devicelistmanage");
const QString kProgramTitle = QStringLiteral("Pylo Kestrum DB Server");
const QByteArray kUtf8Bom = QByteArrayLiteral("\xEF\xBB\xBF");

// The storage name of the shared data's owner; storageOwner maps the list text kPublicDomain onto
// it, and loadOwners maps it back for display.
QString privateUser() { return QString::fromLatin1(LocalStorage::kPrivateUserName); }

QString message(unsigned number) { return Messages::instance()->text(number); }

// Sets the object name that connectSlotsByName and findChild match on later, and returns the
// widget so that creating and naming fit in one expression.
template <typename Widget>
Widget *named(Widget *widget, const char *name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// Removes the mark once, and only at the very start; content without it comes back unchanged.
QByteArray withoutBom(const QByteArray &content)
{
    return content.startsWith(kUtf8Bom) ? content.mid(kUtf8Bom.size()) : content;
}

// A plain file is XML: the system's own declaration, or any XML declaration
// after an optional byte-order mark (as editors save it), or a document
// whose root is the system's without a declaration. Everything else is
// taken for an encrypted container, whose random header never starts so.
bool isPlainXml(const QByteArray &text)
{
    // The caller has already removed the mark, so a declaration that followed it still counts
    // here; a null result from xmlVersionOf counts as not XML.
    return text.startsWith("<?xml ") || !xmlVersionOf(text).isNull();
}

// The import dialog lists "*.xml" files only: a name without an extension
// gets ".xml", so that the export can be found again.
QString withXmlExtension(const QString &fileName)
{
    // Example: "devices" becomes "devices.xml", while "devices.txt" and "devices.xml" stay as they
    // are, because only a missing suffix is filled in.
    return QFileInfo(fileName).suffix().isEmpty() ? fileName + QStringLiteral(".xml") : fileName;
}
}

devicelistmanage::devicelistmanage(QWidget *parent) : QWidget(parent)
{
    setupForm();
    // Created after setupForm because it needs m_message, which setupForm creates.
    m_toast = std::make_unique<ToastDelegate>(m_message);
    // The event delegates are created only when helper event handler 0 exists; without it
    // m_eventDelegates stays empty and the destructor has nothing to release.
    if (HelperEventHandlerPtr handler = HelperEventHandlerMap::value(0)) {
        m_eventDelegates.append(new UserDataDelegate(m_importTo, m_exportFrom));
        // DataCountDelegate gets the toast and a callback bound to this page's enableWidgets.
        m_eventDelegates.append(new DataCountDelegate(
            m_toast.get(), {&memberCallback<&devicelistmanage::enableWidgets>, this}));
        for (HelperEventDelegate *delegate : std::as_const(m_eventDelegates))
            handler->addDelegate(delegate);
    }
    // The owner rows stay hidden, so import and export use whatever entry loadOwners selected (the
    // shared data's owner) without the user picking one.
    findChild<QLabel *>(QStringLiteral("lbImportTo"))->hide();
    m_importTo->hide();
    findChild<QLabel *>(QStringLiteral("lbExportFrom"))->hide();
    m_exportFrom->hide();
}

devicelistmanage::~devicelistmanage()
{
    // The handler outlives the page; the delegates that point into it must not.
    HelperEventHandlerPtr handler = HelperEventHandlerMap::value(0);
    // A delegate is deleted only when the handler still holds it and gives it up; a delegate the
    // handler does not release is left alone.
    for (HelperEventDelegate *delegate : std::as_const(m_eventDelegates)) {
        if (handler && handler->removeDelegate(delegate))
            delete delegate;
    }
}

void devicelistmanage::setupForm()
{
    setObjectName(kPageName);
    setWindowTitle(QStringLiteral("Form"));
    resize(606, 468);
    DesktopPalette::makePanel(this);

    auto *main = named(new QFrame(this), "frmMain");
    main->setMinimumSize(300, 150);
    auto *title = named(new QFrame(main), "frmTitle");
    auto *titleRow = new QHBoxLayout(title);
    auto *titleLabel = named(new QLabel(QStringLiteral("Manage Device List"), title), "label");
    DesktopPalette::makeTitle(titleLabel);
    titleRow->addWidget(titleLabel);

    m_tabs = named(new QTabWidget(main), "tabWidget");
    m_tabs->setMaximumHeight(150);
    m_tabs->addTab(setupImportTab(), QStringLiteral("Import"));
    m_tabs->addTab(setupExportTab(), QStringLiteral("Export"));
    m_tabs->setCurrentIndex(0);

    m_message = named(new QLabel(main), "lbMsg");
    // An import's verdict may take more than one line.
    m_message->setWordWrap(true);
    m_back = named(new QPushButton(QStringLiteral("Back"), main), "btnBack");
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(m_message, 1);
    bottom->addWidget(m_back);

    auto *column = new QVBoxLayout(main);
    column->addWidget(title);
    column->addWidget(m_tabs);
    column->addLayout(bottom);
    column->addStretch();
    auto *page = new QVBoxLayout(this);
    page->addWidget(main);
    // Must run after every child is named: it binds each on_<objectName>_clicked slot to the
    // button of that name, so renaming a button silently cuts it off from its slot.
    QMetaObject::connectSlotsByName(this);
}

QWidget *devicelistmanage::setupImportTab()
{
    auto *tab = named(new QWidget, "tabImport");
    m_filePath = named(new QLineEdit(tab), "leFilePath");
    m_importTo = named(new QComboBox(tab), "cbImportTo");
    auto *grid = new QGridLayout(tab);
    grid->addWidget(named(new QPushButton(message(59), tab), "btnOpenFile"), 0, 0);
    grid->addWidget(m_filePath, 0, 1);
    grid->addWidget(named(new QLabel(QStringLiteral("Import to owner"), tab), "lbImportTo"), 1, 0);
    grid->addWidget(m_importTo, 1, 1);
    grid->addWidget(named(new QPushButton(QStringLiteral("Ok"), tab), "btnImportOk"), 2, 1, Qt::AlignRight);
    return tab;
}

QWidget *devicelistmanage::setupExportTab()
{
    auto *tab = named(new QWidget, "tabExport");
    m_exportFrom = named(new QComboBox(tab), "cbExportFrom");
    // The file is scrambled with the key table every installation shares:
    // the label must not promise protection it does not give.
    m_exportEncryption = named(
        new QCheckBox(QStringLiteral("Encryption (obfuscation with a built-in key, no password)"), tab),
        "cbExportEncryption");
    m_exportEncryption->setToolTip(
        QStringLiteral("Scrambles the file so that it is not plain text. Every copy of this program "
                       "reads it back without a password: it does not keep the data secret."));
    auto *grid = new QGridLayout(tab);
    grid->addWidget(named(new QLabel(QStringLiteral("Export From owner"), tab), "lbExportFrom"), 0, 0);
    grid->addWidget(m_exportFrom, 0, 1);
    grid->addWidget(m_exportEncryption, 1, 0, 1, 2);
    grid->addWidget(named(new QPushButton(QStringLiteral("Ok"), tab), "btnExportOk"), 2, 1, Qt::AlignRight);
    return tab;
}

QString devicelistmanage::storageOwner(const QString &ownerText)
{
    // Example: "Public Domain" becomes the private user's name; any other text passes through
    // unchanged, and an empty text stays empty.
    return ownerText == QLatin1String(kPublicDomain) ? privateUser() : ownerText;
}

// Builds the session hints as text, with this page named as both source and destination. A write
// also asks for a dirtiness check and a longer request timeout, and exclusive asks for a session
// of its own. Imports pass (true, true); every read here passes (false, false).
QString devicelistmanage::hints(bool exclusive, bool write) const
{
    StorageAccessHelper::SessionCustomData hints;
    hints.setValue(StorageAccessHelper::SessionCustomData::e_SourceHint, kPageName);
    hints.setValue(StorageAccessHelper::SessionCustomData::e_DestinationHint, kPageName);
    if (write) {
        hints.setCheckDirtness();
        // Large files sent to the service take their time.
        hints.setValue(StorageAccessHelper::SessionCustomData::e_RequestTimeoutHint, QStringLiteral("600000"));
    }
    if (exclusive)
        hints.setValue(StorageAccessHelper::SessionCustomData::e_SessionExclusiveHint, QStringLiteral("True"));
    return hints.toString();
}

// The login of an owner list's current entry: the configured password for
// the shared data, else the stored credential kept with the entry.
UserCredentialPair devicelistmanage::credentialsOf(const QComboBox *owners) const
{
    // The entry's text decides whose login is used; its item data holds the stored credential that
    // loadOwners put there.
    const QString owner = storageOwner(owners->currentText());
    if (owner == privateUser())
        return PrivateUserCredentials();
    return UserCredentialPair{owner, owners->currentData().toString()};
}

int devicelistmanage::refreshUserList()
{
    SequentialStorageAccessHelper helper;
    helper.customData = hints(false, false);
    const StorageAccessHelper::pAsyncResult result = helper.readAsPrivateUser(nullptr);
    // -1 means the read could not be queued at all. This keeps it apart from the queue's own
    // negative statuses, which are passed on unchanged.
    if (!result)
        return -1;
    if (result->status < 0)
        return result->status;
    // The owner lists are refilled only when this completion runs; until then they keep their
    // current entries.
    result->finishedDelegate.reset(new AsyncReadAllUserDelegate(this));
    return 0;
}

void devicelistmanage::loadOwners(const QList<pDataObj> &records)
{
    // A second read must not list every owner twice.
    m_importTo->clear();
    m_exportFrom->clear();
    // Stays -1 when the private user is not among the records. Both lists then end with no entry
    // selected, and import or export stops at its empty-owner check.
    int publicDomain = -1;
    for (const pDataObj &user : DataObjTypeLists(records).users) {
        QString name = user->value(UserData::e_user_name);
        if (name == privateUser()) {
            name = QLatin1String(kPublicDomain);
            // This is the index the entry is about to get, taken before addItem; both lists are
            // filled in the same order, so it fits both.
            publicDomain = m_importTo->count();
        }
        const QString credential = user->value(UserData::e_credential);
        m_importTo->addItem(name, credential);
        m_exportFrom->addItem(name, credential);
    }
    m_importTo->setCurrentIndex(publicDomain);
    m_exportFrom->setCurrentIndex(publicDomain);
}

// Enables or disables the tabs and the Back button together; the message line is not touched.
void devicelistmanage::enableWidgets(bool enabled)
{
    m_tabs->setEnabled(enabled);
    m_back->setEnabled(enabled);
}

void devicelistmanage::warn(const QString &text)
{
    DialogSeam::current().messageBox(this, QMessageBox::Warning, kProgramTitle, text, QMessageBox::Ok,
                                     QMessageBox::Ok);
}

// The save dialog asked about the name as chosen; the name with ".xml"
// added is asked about here, so that no file is replaced unasked.
bool devicelistmanage::mayReplace(const QString &fileName)
{
    if (!QFileInfo::exists(fileName))
        return true;
    const QString text = QStringLiteral("%1 already exists.\nDo you want to replace it?")
                             .arg(QFileInfo(fileName).fileName());
    // No is the default button, so pressing Enter keeps the existing file.
    return DialogSeam::current().messageBox(this, QMessageBox::Question, kProgramTitle, text,
                                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
}

void devicelistmanage::on_btnOpenFile_clicked()
{
    // The last import's verdict must not pass for one of the file chosen next.
    m_toast->clear();
    m_filePath->setText(FileChoice::open(this, message(59), message(92)));
}

bool devicelistmanage::readImportFile(Import &import)
{
    QFile file(m_filePath->text());
    // An empty path and a file that will not open both return false; the caller tells the two
    // apart by the path alone.
    if (m_filePath->text().isEmpty() || !file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray content = file.readAll();
    import.fileContent = content;
    import.owner = storageOwner(m_importTo->currentText());
    import.encrypted = !isPlainXml(withoutBom(content));
    if (!import.encrypted) {
        qDebug() << "devicelistmanage::on_btnImportOk_clicked load un-encrypt data";
        import.content = withoutBom(content);
    } else {
        qDebug() << "devicelistmanage::on_btnImportOk_clicked load encrypted data";
        import.content = SimpleEnc::Decrypt(content);
    }
    import.version = xmlVersionOf(import.content);
    return true;
}

// The records of a device list or a data set; false when they cannot be read.
bool devicelistmanage::recordsToImport(const Import &import, QList<pDataObj> &records)
{
    // Only a device list is parsed against the owner. Every other version, which by this point can
    // only be "1.1", goes to the data-set parser, which takes no owner.
    if (import.version == QLatin1String("1.0"))
        return devListXMLtoDataObjList(import.content, import.owner, records) == 0;
    DataObjXmlItemList items;
    if (dataObjXMLtoDataObjList(import.content, items) != 0)
        return false;
    // Only each parsed item's data is kept.
    for (const DataObjXmlItem &item : std::as_const(items))
        records.append(item.data);
    return true;
}

void devicelistmanage::on_btnImportOk_clicked()
{
    const QString path = m_filePath->text();
    Import import;
    // The checks run in a fixed order, each with its own message: a missing or unopenable file, an
    // unknown version, a missing owner, unparsable content, and finally user accounts.
    if (!readImportFile(import)) {
        warn(path.isEmpty() ? QStringLiteral("Please choose a file for import") : message(62).arg(path));
        return;
    }
    // Example: a file that declares version "1.2" is refused here, before any parsing.
    if (import.version != QLatin1String("1.0") && import.version != QLatin1String("1.1")) {
        warnUnreadable(path, import);
        return;
    }
    // Without an owner there is no login to write with.
    if (import.owner.isEmpty()) {
        m_toast->showMessage(message(4), true);
        return;
    }
    QList<pDataObj> records;
    if (!recordsToImport(import, records)) {
        warnUnreadable(path, import);
        return;
    }
    // A file must not bring accounts with credentials of its own: such a
    // user could log in with a password nobody here chose.
    const DataObjList users = DataObjTypeLists(records).users;
    // A single user record refuses the whole file: nothing is written, and the warning lists every
    // user name found.
    if (!users.isEmpty()) {
        QStringList names;
        for (const pDataObj &user : users)
            names.append(user->value(UserData::e_user_name));
        warn(QStringLiteral("The file holds user accounts (%1). User accounts are not imported from "
                            "files: create them on the user page and import a file without them.")
                 .arg(names.join(QStringLiteral(", "))));
        return;
    }
    queueImport(records, import.owner);
}

void devicelistmanage::warnUnreadable(const QString &path, const Import &import)
{
    // The cause is worked out from the raw bytes, whether they were taken for encrypted data, and
    // the content obtained from them.
    warn(message(62).arg(path) + QLatin1Char('\n')
         + ImportFileCause::of(import.fileContent, import.encrypted, import.content));
}

void devicelistmanage::queueImport(const QList<pDataObj> &records, const QString &owner)
{
    // Read ahead of the write, so that the verdict can tell which name of a
    // refused membership storage did not find.
    auto before = QSharedPointer<StoredNames>::create();
    // The read ahead is queued only when the records hold ownerships; otherwise the shared
    // StoredNames stays empty and no read is made.
    if (!DataObjTypeLists(records).ownerships.isEmpty()) {
        const StorageAccessHelper::pAsyncResult read = queueOwnerRead(m_importTo);
        // When the read cannot be queued, the import stops here, so a write with ownerships is
        // never queued without its read ahead.
        if (!read || read->status < 0) {
            m_toast->showMessage(message(56), true);
            return;
        }
        read->finishedDelegate.reset(new AsyncReadStoredNamesDelegate(before));
    }
    QList<DataSetItem> items;
    items.reserve(records.size());
    for (const pDataObj &record : records)
        items.append(DataSetItem {DataSet::e_write, record});
    SequentialStorageAccessHelper helper;
    // Exclusive and with write hints, unlike every read on this page.
    helper.customData = hints(true, true);
    const StorageAccessHelper::pAsyncResult result = helper.AuthAndWriteAsync(
        credentialsOf(m_importTo), items, owner == privateUser(), systemToken(), true);
    if (!result || result->status < 0) {
        m_toast->showMessage(message(56), true);
        return;
    }
    // The write's completion gets the records and the same StoredNames object that the read ahead
    // fills.
    result->finishedDelegate.reset(new AsyncWriteDelegate(m_toast.get(), records, before));
}

void devicelistmanage::on_btnExportOk_clicked()
{
    const QString chosen = FileChoice::save(this, message(91), message(92));
    // An empty choice ends the export without a message.
    if (chosen.isEmpty())
        return;
    // This check comes after the dialog, so with no owner selected the user picks a file before
    // being told.
    if (m_exportFrom->currentText().isEmpty()) {
        m_toast->showMessage(message(4), true);
        return;
    }
    const QString fileName = withXmlExtension(chosen);
    // Example: choosing "list" asks here about replacing "list.xml"; choosing "list.xml" asks
    // nothing more.
    if (fileName != chosen && !mayReplace(fileName))
        return;
    const StorageAccessHelper::pAsyncResult result = queueOwnerRead(m_exportFrom);
    if (!result || result->status < 0) {
        m_toast->showMessage(message(56), true);
        return;
    }
    // The encryption choice and the file name are fixed at this point; changing the checkbox while
    // the read runs has no effect on this export.
    result->finishedDelegate.reset(new AsyncReadAllDelegate(this, m_exportEncryption->isChecked(), fileName));
}

StorageAccessHelper::pAsyncResult devicelistmanage::queueOwnerRead(const QComboBox *owners) const
{
    const UserCredentialPair owner = credentialsOf(owners);
    SequentialStorageAccessHelper helper;
    // A read: the other pages' work may go on meanwhile.
    helper.customData = hints(false, false);
    const DataFilter none;
    // Asks for all records with an empty filter; the private-user flag follows the login's user
    // name.
    return helper.AuthAndReadAsync(owner, DataGetRequest {DataGet::RALL, QString()},
                                   owner.userName == privateUser(), &none, systemToken(), true);
}

void devicelistmanage::on_btnBack_clicked()
{
    // Both lists are emptied, so refreshUserList must run again before the page's next import or
    // export.
    m_toast->clear();
    m_importTo->clear();
    m_exportFrom->clear();
    hide();
}
