/*
 * Builds the access-control dialog and keeps its two group lists in step with the shared group
 * delegate. The constructor registers the dialog as the delegate's open dialog, and accepting,
 * rejecting or destroying it unregisters it. loadUser fills the lists from the stored invisible
 * DNs and the delegate's groups, and each item carries its group's DN under kDnRole. OK turns the
 * invisible list back into the comma-joined setting and keeps stored DNs that the dialog never
 * listed.
 */
#include "app/pages/accesscontrol.h"

#include "desktop/AppResources.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// Every list item keeps its group's DN in this role. The shown text is for display only.
constexpr int kDnRole = Qt::UserRole;

QListWidget *groupList(QWidget *parent, const char *name)
{
    auto *list = new QListWidget(parent);
    list->setObjectName(QLatin1String(name));
    list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    return list;
}

QPushButton *arrowButton(QWidget *parent, const char *name, const char *icon)
{
    auto *button = new QPushButton(parent);
    button->setObjectName(QLatin1String(name));
    button->setIcon(QIcon(QLatin1String(icon)));
    // Not auto-default, so a focused arrow button never becomes the default button that Enter
    // presses.
    button->setAutoDefault(false);
    return button;
}

void appendEntry(QListWidget *list, const QString &text, const QVariant &DN)
{
    auto *item = new QListWidgetItem(text, list);
    item->setData(kDnRole, DN);
}
}

_accesscontrol::_UIGroupEventDelegate *accesscontrol::groupEventDelegate()
{
    static _accesscontrol::_UIGroupEventDelegate delegate;
    return &delegate;
}

// A group without a description shows its name alone, not "name ()".
QString accesscontrol::entryText(const UIGroupInfo &group)
{
    if (group.description.isEmpty())
        return group.name;
    return group.name + QStringLiteral(" (") + group.description + QLatin1Char(')');
}

accesscontrol::accesscontrol(QWidget *parent) : QDialog(parent)
{
    loadAppResources();
    buildForm();
    // A dialog created later replaces an earlier one as the delegate's target, and the earlier one
    // then gets no updates.
    groupEventDelegate()->setOpenDialog(this);
}

accesscontrol::~accesscontrol()
{
    // Unregisters only while it is still the delegate's dialog, so destroying an older dialog does
    // not cut off a newer one.
    closeForDelegate();
}

void accesscontrol::buildForm()
{
    setObjectName(QStringLiteral("accesscontrol"));
    setWindowTitle(tr("Access Control"));
    resize(574, 424);
    auto *layout = new QVBoxLayout(this);

    m_policyBox = new QGroupBox(tr("Data Access Policy"), this);
    m_policyBox->setObjectName(QStringLiteral("gbDataAccessPolicy"));
    auto *policy = new QVBoxLayout(m_policyBox);
    m_privateAccess = new QCheckBox(tr("Private Data Access"), m_policyBox);
    m_privateAccess->setObjectName(QStringLiteral("cbPrivateDataAccess"));
    policy->addWidget(m_privateAccess);
    layout->addWidget(m_policyBox);

    m_selection = new QGroupBox(tr("Group Visible Setting"), this);
    m_selection->setObjectName(QStringLiteral("gbGroupVisibleSelection"));
    auto *lists = new QHBoxLayout(m_selection);

    auto *left = new QVBoxLayout;
    auto *invisibleLabel = new QLabel(tr("Invisible"), m_selection);
    invisibleLabel->setObjectName(QStringLiteral("label"));
    left->addWidget(invisibleLabel);
    m_invisible = groupList(m_selection, "lwLeftGroups");
    left->addWidget(m_invisible);
    lists->addLayout(left);

    auto *arrows = new QFrame(m_selection);
    arrows->setObjectName(QStringLiteral("frame_2"));
    arrows->setMaximumWidth(40);
    auto *column = new QVBoxLayout(arrows);
    column->addStretch();
    column->addWidget(arrowButton(arrows, "btnRightArrow", ":/resources/images/arrow-right.png"));
    column->addWidget(arrowButton(arrows, "btnLeftArrow", ":/resources/images/arrow-left.png"));
    column->addStretch();
    lists->addWidget(arrows);

    auto *right = new QVBoxLayout;
    auto *visibleLabel = new QLabel(tr("Visible"), m_selection);
    visibleLabel->setObjectName(QStringLiteral("label_2"));
    right->addWidget(visibleLabel);
    m_visible = groupList(m_selection, "lwRightGroups");
    right->addWidget(m_visible);
    lists->addLayout(right);
    layout->addWidget(m_selection, 1);

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel,
                                     Qt::Horizontal, this);
    m_buttons->setObjectName(QStringLiteral("buttonBox"));
    connect(m_buttons, &QDialogButtonBox::accepted, this, &accesscontrol::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &accesscontrol::reject);
    layout->addWidget(m_buttons);
    // The object names set above must exist before this call so that the on_..._clicked slots bind
    // to the arrow buttons and the check box.
    QMetaObject::connectSlotsByName(this);
}

// The stored policy is kept as it is: the policy box stays hidden, so OK
// never changes it.
void accesscontrol::loadUser(const AccessSettings &settings)
{
    m_settings = settings;
    m_policyBox->hide();
    QString title = windowTitle() + QStringLiteral(" - ") + settings.userName;
    if (!settings.description.isEmpty())
        title += QStringLiteral(" (") + settings.description + QLatin1Char(')');
    setWindowTitle(title);
    fillLists();
    // The call below lays the dialog out as for an unchecked box whatever the check state, so the
    // group lists stay shown.
    m_privateAccess->setChecked(!settings.isPublic);
    on_cbPrivateDataAccess_clicked(false);
}

// Until the shared groups are known the lists cannot say what OK would
// store, so OK waits for them.
void accesscontrol::fillLists()
{
    // An empty setting means no invisible groups. Example: "a,b" gives the list [a, b].
    const QStringList invisible = m_settings.groupVisible.isEmpty()
                                      ? QStringList()
                                      : m_settings.groupVisible.split(QLatin1Char(','));
    m_invisible->clear();
    m_visible->clear();
    QStringList known;
    for (const UIGroupInfo &group : groupEventDelegate()->groups()) {
        // A group goes to Invisible only if its DN is in the stored list, and every other known
        // group goes to Visible.
        appendEntry(invisible.contains(group.DN) ? m_invisible : m_visible, entryText(group), group.DN);
        known.append(group.DN);
    }
    m_unknownDNs.clear();
    for (const QString &DN : invisible) {
        // Example: stored "a,x,x" with only group a known gives m_unknownDNs = [x], once.
        if (!DN.isEmpty() && !known.contains(DN) && !m_unknownDNs.contains(DN))
            m_unknownDNs.append(DN);
    }
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(groupEventDelegate()->isLoaded());
}

void accesscontrol::groupsLoaded()
{
    // A disabled OK means the lists were filled before the groups had loaded, so they are filled
    // again. Once OK is enabled, later loads leave the user's moves alone.
    if (!m_buttons->button(QDialogButtonBox::Ok)->isEnabled())
        fillLists();
}

void accesscontrol::addVisibleGroup(const UIGroupInfo &group)
{
    // A new group shows as visible even if its DN is among the stored unknown ones, and accept
    // then follows the list.
    appendEntry(m_visible, entryText(group), group.DN);
}

void accesscontrol::removeGroup(const QString &DN)
{
    for (QListWidget *list : {m_invisible, m_visible}) {
        // Walks backwards so that taking an item out does not shift the rows still to be checked.
        for (int row = list->count() - 1; row >= 0; --row) {
            if (list->item(row)->data(kDnRole).toString() == DN)
                delete list->takeItem(row);
        }
    }
}

void accesscontrol::renameGroup(const UIGroupInfo &group)
{
    for (QListWidget *list : {m_invisible, m_visible}) {
        for (int row = 0; row < list->count(); ++row) {
            if (list->item(row)->data(kDnRole).toString() == group.DN)
                list->item(row)->setText(entryText(group));
        }
    }
}

void accesscontrol::on_cbPrivateDataAccess_clicked(bool checked)
{
    m_selection->setVisible(!checked);
    if (checked) {
        // When checked, the lists hide and the dialog is fixed at 300 by 100. When unchecked, it
        // gets a 600 by 400 minimum with no maximum, which also undoes the fixed size.
        setFixedSize(300, 100);
    } else {
        setMinimumSize(600, 400);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
}

void accesscontrol::moveSelected(QListWidget *from, QListWidget *to)
{
    const QList<QListWidgetItem *> selected = from->selectedItems();
    // Copies are appended in selection order, then the originals are deleted, which takes them out
    // of the source list.
    for (const QListWidgetItem *item : selected)
        appendEntry(to, item->text(), item->data(kDnRole));
    qDeleteAll(selected);
}

void accesscontrol::on_btnRightArrow_clicked()
{
    moveSelected(m_invisible, m_visible);
}

void accesscontrol::on_btnLeftArrow_clicked()
{
    moveSelected(m_visible, m_invisible);
}

QStringList accesscontrol::dataOf(const QListWidget *list)
{
    QStringList values;
    for (int row = 0; row < list->count(); ++row)
        values.append(list->item(row)->data(kDnRole).toString());
    return values;
}

// Stored DNs of groups the dialog does not know stay in the setting; the
// listed ones follow the "Invisible" list.
void accesscontrol::accept()
{
    QStringList invisible = dataOf(m_invisible);
    const QStringList listed = invisible + dataOf(m_visible);
    // Example: with unknown [x, y], y now listed as visible and an invisible list of [a], the
    // result is "a,x".
    for (const QString &DN : std::as_const(m_unknownDNs)) {
        if (!listed.contains(DN))
            invisible.append(DN);
    }
    m_settings.groupVisible = invisible.join(QLatin1Char(','));
    // Read back from the check box, which loadUser set from the stored value and which the hidden
    // policy box keeps the user from changing.
    m_settings.isPublic = !m_privateAccess->isChecked();
    // Unregisters before closing so that no later group event reaches a dialog that is done.
    closeForDelegate();
    QDialog::accept();
}

void accesscontrol::reject()
{
    closeForDelegate();
    QDialog::reject();
}

void accesscontrol::closeForDelegate()
{
    _accesscontrol::_UIGroupEventDelegate *delegate = groupEventDelegate();
    if (delegate->openDialog() == this)
        delegate->setOpenDialog(nullptr);
}
