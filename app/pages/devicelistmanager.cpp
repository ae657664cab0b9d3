/*
 * Builds the device list page: a hidden owner selector, a group table whose first row is "all
 * devices", and a sortable device table, each table with a status line below it. The constructor
 * queues a read of the users; loadOwners fills the owner list and, when asked, calls init(), which
 * reads all of the selected owner's data for loadAll to fill both tables. Selecting a group starts
 * a zero-delay timer whose refreshDeviceList reads the devices of that group for loadDevices;
 * changing owner reruns init(). The m_filling flags stop the selection handlers from reading again
 * while the page refills a list itself. A floating widget can be shown over the page in an overlay
 * that goes away when the widget hides.
 */
#include "app/pages/devicelistmanager.h"

#include "desktop/DesktopPalette.h"
#include "desktop/NullItemDelegate.h"
#include "desktop/QLightBoxWidget.h"
#include "desktop/SortArrowStyle.h"
#include "app/servicelink/SequentialStorageAccessHelper.h"
#include "desktop/ToastDelegate.h"
#include "app/pages/AsyncInitDelegate.h"
#include "app/pages/AsyncReadAllUserDelegate.h"
#include "app/pages/AsyncRefreshDevListDelegate.h"
#include "app/pages/DataEventDelegate.h"
#include "app/pages/GroupItems.h"
#include "app/pages/PrivTableWidgetItem.h"
#include "app/pages/ReadFailure.h"
#include "model/DataObjTypeLists.h"
#include "model/DeviceData.h"
#include "model/GroupData.h"
#include "model/Ownership.h"
#include "server/HelperEventHandler.h"
#include "server/HelperEventHandlerMap.h"
#include "server/PrivateUserCredentials.h"
#include "server/SessionTokens.h"
#include "storage/LocalStorage.h"

#include <QComboBox>
#include <QDebug>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

using namespace _devicelistmanager;

namespace {
// Used as the page's object name and as both the source and destination hint of every read.
const QString kPageName = QStringLiteral("devicelistmanager");
// White on the palette's header grey: 6:1.
QString headerStyle()
{
    // The header keeps white text on the palette's table-header colour, with white borders between
    // sections.
    return QStringLiteral("QHeaderView {background: white;} QHeaderView::section{background-color: %1;"
                          "color: white;padding: 4px;border: 1px solid white;}")
        .arg(DesktopPalette::kTableHeader.name());
}

QString privateUser() { return QString::fromLatin1(LocalStorage::kPrivateUserName); }

QTableWidget *makeTable(QWidget *parent, const char *name, const QStringList &headers)
{
    auto *table = new QTableWidget(0, int(headers.size()), parent);
    table->setObjectName(QLatin1String(name));
    table->setHorizontalHeaderLabels(headers);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->horizontalHeader()->setStretchLastSection(true);
    table->horizontalHeader()->setStyleSheet(headerStyle());
    table->setStyleSheet(QStringLiteral("background-color: #FFFFFF"));
    for (int column = 0; column < headers.size(); ++column)
        table->setItemDelegateForColumn(column, new NullItemDelegate(table));
    return table;
}

QLabel *makeLabel(QWidget *parent, const char *name, const QString &text)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    return label;
}
}

devicelistmanager::devicelistmanager(QWidget *parent) : QWidget(parent)
{
    setupForm();
    m_overlay = new QLightBoxWidget(this, false);
    m_overlay->hide();
    // Needs the message labels, so it must run after setupForm has created them.
    m_groupToast = std::make_unique<ToastDelegate>(m_groupMsg);
    m_deviceToast = std::make_unique<ToastDelegate>(m_deviceMsg);
    m_devices->setFocusPolicy(Qt::NoFocus);
    // Needs the tables that setupForm created.
    setupTables();

    // Without a handler no delegate is registered, and the destructor has nothing to remove.
    if (HelperEventHandlerPtr handler = HelperEventHandlerMap::value(0)) {
        m_events = new DataEventDelegate(this);
        handler->addDelegate(m_events);
    }
    // The first load waits for the owner list: before it is filled there
    // are no credentials to read with.
    refreshUserList(true);
    // Single-shot with start(0): several selection changes in one event-loop pass lead to a single
    // refresh.
    m_refreshTimer.setSingleShot(true);
    connect(&m_refreshTimer, &QTimer::timeout, this, &devicelistmanager::refreshDeviceList);
}

devicelistmanager::~devicelistmanager()
{
    // Keeps a pending timeout from starting a read while the page is being destroyed.
    m_refreshTimer.disconnect();
    // The handler outlives the page; its delegate must not.
    if (m_events) {
        if (HelperEventHandlerPtr handler = HelperEventHandlerMap::value(0)) {
            // Deleted only when the handler reports it held the delegate and removed it.
            if (handler->removeDelegate(m_events))
                delete m_events;
        }
    }
}

void devicelistmanager::setupForm()
{
    setObjectName(kPageName);
    setWindowTitle(QStringLiteral("Form"));
    // The same size as the minimum, so the page starts at its smallest size.
    resize(1100, 500);
    setMinimumSize(1100, 500);
    DesktopPalette::makePanel(this);

    auto *top = new QFrame(this);
    top->setObjectName(QStringLiteral("frame"));
    top->setStyleSheet(QStringLiteral("background-color: #EEEEEE"));
    auto *ownerRow = new QHBoxLayout(top);
    QLabel *ownerLabel = makeLabel(top, "lbDevListOwner", QStringLiteral("Owner"));
    // The owner label and selector stay hidden, but the selector's current item still decides
    // whose data every read asks for.
    ownerLabel->hide();
    ownerRow->addWidget(ownerLabel);
    m_owners = new QComboBox(top);
    m_owners->setObjectName(QStringLiteral("cbDevListOwner"));
    m_owners->hide();
    ownerRow->addWidget(m_owners);
    ownerRow->addStretch();

    auto *line = new QFrame(this);
    line->setObjectName(QStringLiteral("line"));
    line->setFrameShape(QFrame::HLine);
    // The owner row is all the top frame holds: hidden with it, the frame
    // and its line would show as an empty strip under the toolbar.
    top->hide();
    line->hide();

    auto *main = new QFrame(this);
    main->setObjectName(QStringLiteral("frmMain"));
    main->setMinimumHeight(400);
    auto *split = new QHBoxLayout(main);

    auto *left = new QFrame(main);
    left->setObjectName(QStringLiteral("frmLeft"));
    left->setFixedWidth(400);
    auto *leftBox = new QVBoxLayout(left);
    leftBox->addWidget(makeLabel(left, "label_2", QStringLiteral("Group List")));
    m_groups = makeTable(left, "tbGroupList", {"Name", "Group Devices", "Description"});
    leftBox->addWidget(m_groups);
    m_groupMsg = makeLabel(left, "lbGroupMsg", QString());
    // A failed read is said here in full.
    m_groupMsg->setWordWrap(true);
    leftBox->addWidget(m_groupMsg);

    auto *right = new QFrame(main);
    right->setObjectName(QStringLiteral("frmRight"));
    right->setMinimumWidth(600);
    auto *rightBox = new QVBoxLayout(right);
    rightBox->addWidget(makeLabel(right, "label_3", QStringLiteral("Device List")));
    m_devices = makeTable(right, "tbDeviceList",
                          {"IP", "Device ID", "Device Name", "Device Type", "Description"});
    m_devices->setFrameShape(QFrame::StyledPanel);
    m_devices->setFrameShadow(QFrame::Sunken);
    rightBox->addWidget(m_devices);
    m_deviceMsg = makeLabel(right, "lbDeviceMsg", QString());
    m_deviceMsg->setWordWrap(true);
    rightBox->addWidget(m_deviceMsg);
    split->addWidget(left);
    split->addWidget(right, 1);

    auto *page = new QVBoxLayout(this);
    page->addWidget(top);
    page->addWidget(line);
    page->addWidget(main, 1);
    // Connects on_cbDevListOwner_currentIndexChanged and on_tbGroupList_itemSelectionChanged
    // through the object names cbDevListOwner and tbGroupList, so those names must not change.
    QMetaObject::connectSlotsByName(this);
}

void devicelistmanager::setupTables()
{
    m_groupItems = std::make_unique<GroupItems>(m_groups);
    m_groups->setSelectionMode(QAbstractItemView::SingleSelection);
    m_groups->verticalHeader()->hide();
    // Left unsorted so the "all devices" row stays at row 0, which refreshDeviceList treats as no
    // filter.
    m_groups->setSortingEnabled(false);
    m_groups->setColumnWidth(0, 100);
    // Wide enough for its header, "Group Devices".
    m_groups->setColumnWidth(1, qMax(70, m_groups->horizontalHeader()->sectionSizeHint(1)));
    m_groups->setColumnWidth(2, 100);
    m_devices->setShowGrid(true);
    m_devices->setGridStyle(Qt::SolidLine);
    SortArrowStyle::install(m_devices->horizontalHeader());
    // Devices start sorted by IP, ascending.
    m_devices->horizontalHeader()->setSortIndicator(0, Qt::AscendingOrder);
    m_devices->setSortingEnabled(true);
    for (int column = 0; column < m_devices->columnCount(); ++column)
        m_devices->setColumnWidth(column, 100);
}

QString devicelistmanager::storageOwner(const QString &ownerText)
{
    // The public-domain label shown in the list maps to the private user's name in storage; any
    // other name passes through unchanged.
    return ownerText == QLatin1String(kPublicDomain) ? privateUser() : ownerText;
}

devicelistmanager::Shown devicelistmanager::shownOwner() const
{
    Shown shown;
    const QString owner = m_owners->currentText();
    if (owner == QLatin1String(kPublicDomain)) {
        // The public-domain entry reads with the private user's credentials; any other entry uses
        // its name and the credential kept as item data.
        shown.credentials = PrivateUserCredentials();
    } else {
        shown.credentials.userName = owner;
        shown.credentials.credential = m_owners->currentData().toString();
    }
    // True only when the credentials name the private user.
    shown.publicBased = shown.credentials.userName == privateUser();
    return shown;
}

QString devicelistmanager::hints() const
{
    StorageAccessHelper::SessionCustomData hints;
    hints.setValue(StorageAccessHelper::SessionCustomData::e_SourceHint, kPageName);
    hints.setValue(StorageAccessHelper::SessionCustomData::e_DestinationHint, kPageName);
    return hints.toString();
}

int devicelistmanager::init()
{
    qDebug() << "devicelistmanager::init";
    const Shown shown = shownOwner();
    SequentialStorageAccessHelper helper;
    helper.customData = hints();
    const DataFilter none;
    // An empty filter, so the read returns all of the owner's records.
    const StorageAccessHelper::pAsyncResult result = helper.AuthAndReadAsync(
        shown.credentials, DataGetRequest{DataGet::RALL, QString()}, shown.publicBased, &none,
        systemToken(), true);
    // Returns -1 when nothing was queued, or the negative status; the completion delegate is
    // attached only on success.
    if (!result)
        return -1;
    if (result->status < 0)
        return result->status;
    result->finishedDelegate.reset(new AsyncInitDelegate(this));
    return 0;
}

void devicelistmanager::refreshDeviceList()
{
    m_refreshTimer.stop();
    const int row = m_groupItems->currentRow();
    const Shown shown = shownOwner();
    DataFilter filter;
    // With row 0 selected, or no row at all (-1), the read is unfiltered; a group row filters on
    // the name in its first column.
    if (row >= 1) {
        filter.attribute = DataFilter::e_groupName;
        filter.mode = DataFilter::e_include;
        filter.values = QStringList{m_groupItems->text(row, 0)};
    }
    SequentialStorageAccessHelper helper;
    helper.customData = hints();
    const StorageAccessHelper::pAsyncResult result = helper.AuthAndReadAsync(
        shown.credentials, DataGetRequest{DataGet::RALL, QString()}, shown.publicBased, &filter,
        systemToken(), true);
    // When nothing was queued or the status is negative, no delegate is attached and the table
    // stays as it was.
    if (result && result->status >= 0)
        result->finishedDelegate.reset(new AsyncRefreshDevListDelegate(this));
}

// Reads the users as the private user; init_after is handed to the completion delegate.
void devicelistmanager::refreshUserList(bool init_after)
{
    SequentialStorageAccessHelper helper;
    helper.customData = hints();
    const StorageAccessHelper::pAsyncResult result = helper.readAsPrivateUser(nullptr);
    if (result && result->status >= 0)
        result->finishedDelegate.reset(new AsyncReadAllUserDelegate(this, init_after));
}

void devicelistmanager::setDeviceRow(QTableWidget *table, int row, const pDataObj &device)
{
    table->setItem(row, 0, new PrivTableWidgetItem(device->value(DeviceData::e_ip), device));
    table->setItem(row, 1, new QTableWidgetItem(device->value(DeviceData::e_device_id)));
    table->setItem(row, 2, new QTableWidgetItem(device->value(DeviceData::e_device_name)));
    table->setItem(row, 3, new QTableWidgetItem(device->value(DeviceData::e_device_type)));
    table->setItem(row, 4, new QTableWidgetItem(device->value(DeviceData::e_description)));
}

void devicelistmanager::appendDeviceRow(QTableWidget *table, const pDataObj &device)
{
    // With sorting on, the row would move between the cells being set.
    const bool sorting = table->isSortingEnabled();
    table->setSortingEnabled(false);
    const int row = table->rowCount();
    table->insertRow(row);
    setDeviceRow(table, row, device);
    // Turning sorting back on re-sorts the table with the new row.
    table->setSortingEnabled(sorting);
}

void devicelistmanager::showReadFailure(int status, FailedRead read)
{
    const QString what = read == FailedRead::Users     ? tr("The users")
                         : read == FailedRead::Devices ? tr("The devices")
                                                       : tr("The groups and devices");
    // Failures of the devices-only read go to the device status line; users and full reads go to
    // the group status line.
    ToastDelegate *toast = read == FailedRead::Devices ? m_deviceToast.get() : m_groupToast.get();
    toast->showLasting(ReadFailure::text(what, status), true);
}

void devicelistmanager::loadAll(const QList<pDataObj> &records)
{
    m_groupToast->clear();
    m_deviceToast->clear();
    // Clearing and selecting rows below emit selection changes; the flag stops them from starting
    // a refresh.
    m_fillingGroups = true;
    m_groupItems->clear();
    m_devices->setRowCount(0);
    DataObjTypeLists lists(records);

    // Row 0 has no record; its count is every device of the owner.
    m_groupItems->insertGroup(0, pDataObj());
    m_groupItems->setText(0, 0, QLatin1String(kAllDevices));
    m_groupItems->setText(0, 1, QString::number(lists.devices.size()));
    m_groupItems->setText(0, 2, QStringLiteral("This group includes all devices"));
    m_groupItems->selectRow(0);

    QList<UIGroupInfo> infos;
    int row = 1;
    for (const pDataObj &group : lists.groups) {
        OwnershipSelector selector;
        selector.keyIndex = Ownership::e_owner_tag;
        selector.value = group->value(GroupData::e_group_name);
        selector.action = Ownership::e_selectRemove;
        // Counts the group-device mappings whose owner tag is this group's name; a negative number
        // is shown as 0.
        const int count = Ownership::select(lists.ownerships, Ownership::kGroupDeviceMapping, selector).number;
        m_groupItems->insertGroup(row, group);
        m_groupItems->setText(row, 1, QString::number(qMax(0, count)));
        ++row;
        // Group infos are gathered only when someone listens for them.
        if (m_groupEvents)
            infos.append(UIGroupInfo::fromGroup(group));
    }
    if (m_groupEvents) {
        // Gives the listener the owner as storage names it, with whether it is the private user.
        const QString owner = storageOwner(m_owners->currentText());
        m_groupEvents->onLoad(owner, owner == privateUser(), infos);
    }
    // Rows are filled unsorted so a row cannot move while its cells are set; enabling sorting
    // again orders them.
    m_devices->setSortingEnabled(false);
    for (int i = 0; i < lists.devices.size(); ++i) {
        m_devices->insertRow(i);
        setDeviceRow(m_devices, i, lists.devices.at(i));
    }
    m_devices->setSortingEnabled(true);
    m_fillingGroups = false;
    qDebug() << "devicelistmanager::loadAll groups" << lists.groups.size() << "devices" << lists.devices.size();
}

void devicelistmanager::loadDevices(const QList<pDataObj> &records)
{
    m_deviceToast->clear();
    m_devices->setRowCount(0);
    DataObjTypeLists lists(records);
    m_devices->setSortingEnabled(false);
    // Drops the current cell before the rows it pointed to are replaced.
    m_devices->setCurrentIndex(QModelIndex());
    for (int i = 0; i < lists.devices.size(); ++i) {
        m_devices->insertRow(i);
        setDeviceRow(m_devices, i, lists.devices.at(i));
    }
    m_devices->setSortingEnabled(true);
}

void devicelistmanager::loadOwners(const QList<pDataObj> &records, bool initAfter)
{
    // Clearing, adding and selecting emit index changes; the flag keeps them from calling init()
    // too early.
    m_fillingOwners = true;
    m_owners->clear();
    DataObjTypeLists lists(records);
    int publicDomain = -1;
    for (const pDataObj &user : lists.users) {
        QString name = user->value(UserData::e_user_name);
        if (name == privateUser()) {
            name = QLatin1String(kPublicDomain);
            // The private user is listed under the public-domain label, at the index it gets here.
            publicDomain = m_owners->count();
        }
        m_owners->addItem(name, user->value(UserData::e_credential));
    }
    // Without a private user the index stays -1, leaving no entry selected and an empty current
    // text.
    m_owners->setCurrentIndex(publicDomain);
    m_fillingOwners = false;
    // Runs once, after the flag is cleared and the selection is final.
    if (initAfter)
        init();
}

void devicelistmanager::on_cbDevListOwner_currentIndexChanged(int)
{
    if (!m_fillingOwners)
        init();
}

void devicelistmanager::on_tbGroupList_itemSelectionChanged()
{
    // Deferred through the timer so refreshDeviceList reads the selection after it has settled.
    if (!m_fillingGroups)
        m_refreshTimer.start(0);
}

void devicelistmanager::showFloatingWidget(QWidget *page)
{
    m_floating = page;
    page->setParent(this);
    page->show();
    if (!m_overlayLayout)
        m_overlayLayout = new QVBoxLayout(m_overlay);
    m_overlayLayout->addWidget(page);
    // Covers the whole page at its current size; the overlay is not resized later.
    m_overlay->setGeometry(0, 0, width(), height());
    m_overlay->show();
    m_overlay->repaint();
    // Lets eventFilter notice when the widget is hidden and take down the overlay.
    page->installEventFilter(this);
}

bool devicelistmanager::eventFilter(QObject *watched, QEvent *event)
{
    // HideToParent comes when the widget itself is hidden, not when the page is.
    if (m_floating && watched == m_floating && event->type() == QEvent::HideToParent) {
        QWidget *page = m_floating;
        m_overlay->hide();
        m_overlayLayout->removeWidget(page);
        emit onFloatingWidgetHide(page);
        page->removeEventFilter(this);
        m_floating = nullptr;
    }
    // The event is still passed on, so the widget hides as usual.
    return QWidget::eventFilter(watched, event);
}
