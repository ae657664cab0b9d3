/*
 * Drives the access-control dialog against the single group list held by
 * accesscontrol::groupEventDelegate(), which outlives every dialog and every test. Each test opens
 * a dialog on a user's AccessSettings, moves groups between its two lists with the arrow buttons,
 * then checks what OK or Cancel leaves in settings(). Group events (load, new, delete, value
 * change) go to the delegate, which updates both its own list and any open dialog. init() reloads
 * four shared groups before every test except the first, so each test starts from the same list.
 */
#include "app/pages/accesscontrol.h"
#include "storage/LocalStorage.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

namespace {
// Owner name for every shared group; events are sent with this owner and true.
const QString kShared = QString::fromLatin1(LocalStorage::kPrivateUserName);

// Builds a group whose description is its name plus " screens", so group("A", "DN-A") shows as "A
// (A screens)" and is found by "DN-A".
UIGroupInfo group(const QString &name, const QString &DN)
{
    return {name, name + QStringLiteral(" screens"), kShared, DN};
}

// Item texts in row order, so the comparisons check order as well as content.
QStringList texts(const QListWidget *list)
{
    QStringList out;
    for (int row = 0; row < list->count(); ++row)
        out.append(list->item(row)->text());
    return out;
}
}

// The access-control dialog over the process-wide group list, fed here as
// the device-list page feeds it.
class TestAccessControl : public QObject
{
    Q_OBJECT

private slots:
    void okWaitsForTheSharedGroups();
    void init();
    void movedGroupsAreStoredInListOrder();
    void unknownStoredDnSurvivesOk();
    void privatePolicyIsKept();
    void cancelLeavesSettingsAsLoaded();
    void groupEventsWhileOpen();
    void groupWithoutDescriptionShowsItsName();
    void othersLoadsAndPrivateEventsChangeNothing();

private:
    // One dialog loaded with a user's settings, plus its two group lists found by object name. The
    // DNs in the user's setting end up in the left list (invisible), all other known groups in the
    // right one (visible).
    struct Open
    {
        accesscontrol dialog;
        QListWidget *invisible;
        QListWidget *visible;
        // loadUser runs before the lists are looked up; both lists exist from construction, so
        // only their contents depend on the load.
        explicit Open(const accesscontrol::AccessSettings &settings)
        {
            dialog.loadUser(settings);
            invisible = dialog.findChild<QListWidget *>(QStringLiteral("lwLeftGroups"));
            visible = dialog.findChild<QListWidget *>(QStringLiteral("lwRightGroups"));
        }
        QPushButton *ok() const
        {
            return dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok);
        }
        // Clears first so that only the given rows are moved; the order of rows does not matter.
        void select(QListWidget *list, const QList<int> &rows)
        {
            list->clearSelection();
            for (int row : rows)
                list->item(row)->setSelected(true);
        }
    };

    // Settings for user "ann"; visible is the comma-separated DN string that the dialog writes
    // back on OK.
    static accesscontrol::AccessSettings user(const QString &visible, bool isPublic = true,
                                              const QString &description = QString())
    {
        return {QStringLiteral("ann"), description, visible, isPublic};
    }
};

// Before the device-list page has loaded the shared data the dialog cannot
// know what OK would store; the load fills its lists and enables OK.
void TestAccessControl::okWaitsForTheSharedGroups()
{
    Open open(user(QStringLiteral("DN-B")));
    QVERIFY(!open.ok()->isEnabled());
    QCOMPARE(open.invisible->count() + open.visible->count(), 0);

    // QtTest runs slots in declaration order and init() skips its load for this test, so the
    // delegate has no groups until this call. With "DN-B" stored, B lands in the left list and A
    // in the right.
    accesscontrol::groupEventDelegate()->onLoad(kShared, true, {group("A", "DN-A"), group("B", "DN-B")});
    QVERIFY(open.ok()->isEnabled());
    QCOMPARE(texts(open.invisible), QStringList{"B (B screens)"});
    QCOMPARE(texts(open.visible), QStringList{"A (A screens)"});
}

void TestAccessControl::init()
{
    // Skipping the load lets okWaitsForTheSharedGroups see the dialog before any groups exist.
    if (QByteArray(QTest::currentTestFunction()) == "okWaitsForTheSharedGroups")
        return;
    accesscontrol::groupEventDelegate()->onLoad(
        kShared, true, {group("A", "DN-A"), group("B", "DN-B"), group("C", "DN-C"), group("D", "DN-D")});
}

void TestAccessControl::movedGroupsAreStoredInListOrder()
{
    Open open(user(QString(), true, QStringLiteral("Front desk")));
    QCOMPARE(open.dialog.windowTitle(), QStringLiteral("Access Control - ann (Front desk)"));
    QVERIFY(open.dialog.findChild<QGroupBox *>(QStringLiteral("gbDataAccessPolicy"))->isHidden());
    QCOMPARE(open.visible->count(), 4);
    QCOMPARE(open.invisible->count(), 0);

    // Rows 3 and 1 are D and B; moving them leaves A and C on the right.
    open.select(open.visible, {3, 1});
    QTest::mouseClick(open.dialog.findChild<QPushButton *>(QStringLiteral("btnLeftArrow")), Qt::LeftButton);
    QCOMPARE(texts(open.visible), (QStringList{"A (A screens)", "C (C screens)"}));
    QCOMPARE(open.invisible->count(), 2);

    open.ok()->click();
    QCOMPARE(open.dialog.result(), int(QDialog::Accepted));
    // The set check proves which DNs are stored; the next check proves they follow the left list's
    // row order, whatever order that is.
    const QStringList stored = open.dialog.settings().groupVisible.split(QLatin1Char(','));
    QCOMPARE(stored.size(), 2);
    QCOMPARE(QSet<QString>(stored.begin(), stored.end()), (QSet<QString>{"DN-B", "DN-D"}));
    QCOMPARE(stored, QStringList({open.invisible->item(0)->data(Qt::UserRole).toString(),
                                  open.invisible->item(1)->data(Qt::UserRole).toString()}));
    QVERIFY(open.dialog.settings().isPublic);
    // The delegate no longer points at a dialog once it has been accepted.
    QCOMPARE(accesscontrol::groupEventDelegate()->openDialog(), nullptr);
}

void TestAccessControl::unknownStoredDnSurvivesOk()
{
    // "DN-GONE" matches no loaded group, so no list shows it, yet OK keeps it in the setting next
    // to the left list's DNs.
    Open open(user(QStringLiteral("DN-C,DN-GONE")));
    QCOMPARE(open.dialog.windowTitle(), QStringLiteral("Access Control - ann"));
    QCOMPARE(texts(open.invisible), QStringList{"C (C screens)"});
    open.select(open.invisible, {0});
    QTest::mouseClick(open.dialog.findChild<QPushButton *>(QStringLiteral("btnRightArrow")), Qt::LeftButton);
    QCOMPARE(open.invisible->count(), 0);
    // A moved group goes to the end of the target list.
    QCOMPARE(open.visible->item(open.visible->count() - 1)->text(), QStringLiteral("C (C screens)"));
    open.ok()->click();
    // C left the left list, so only the unknown DN remains.
    QCOMPARE(open.dialog.settings().groupVisible, QStringLiteral("DN-GONE"));
}

void TestAccessControl::privatePolicyIsKept()
{
    Open open(user(QStringLiteral("DN-A"), false));
    QVERIFY(open.dialog.findChild<QGroupBox *>(QStringLiteral("gbDataAccessPolicy"))->isHidden());
    QVERIFY(!open.dialog.findChild<QGroupBox *>(QStringLiteral("gbGroupVisibleSelection"))->isHidden());
    open.ok()->click();
    QVERIFY(!open.dialog.settings().isPublic);
    QCOMPARE(open.dialog.settings().groupVisible, QStringLiteral("DN-A"));
}

void TestAccessControl::cancelLeavesSettingsAsLoaded()
{
    Open open(user(QStringLiteral("DN-A")));
    open.select(open.visible, {0, 1});
    QTest::mouseClick(open.dialog.findChild<QPushButton *>(QStringLiteral("btnLeftArrow")), Qt::LeftButton);
    // Two groups were moved before the reject, yet the setting is still the loaded "DN-A".
    open.dialog.reject();
    QCOMPARE(open.dialog.result(), int(QDialog::Rejected));
    QCOMPARE(open.dialog.settings().groupVisible, QStringLiteral("DN-A"));
    QCOMPARE(accesscontrol::groupEventDelegate()->openDialog(), nullptr);
}

void TestAccessControl::groupWithoutDescriptionShowsItsName()
{
    // Replaces the four groups from init() for this test only. A group with an empty description
    // shows its bare name, with no parentheses.
    accesscontrol::groupEventDelegate()->onLoad(
        kShared, true, {{QStringLiteral("Lobby"), QString(), kShared, "DN-L"}, group("Hall", "DN-H")});
    Open open(user(QStringLiteral("DN-H")));
    QCOMPARE(texts(open.visible), QStringList{"Lobby"});
    QCOMPARE(texts(open.invisible), QStringList{"Hall (Hall screens)"});
}

// New groups appear under "Visible"; a deleted group leaves by its DN,
// even when another group shows the same text; a renamed one keeps its place.
void TestAccessControl::groupEventsWhileOpen()
{
    Open open(user(QStringLiteral("DN-B")));
    _accesscontrol::_UIGroupEventDelegate *groups = accesscontrol::groupEventDelegate();
    groups->onNew(kShared, true, group("E", "DN-E"));
    QCOMPARE(open.visible->item(open.visible->count() - 1)->text(), QStringLiteral("E (E screens)"));
    // Same text as the existing B but another DN, so it is added rather than merged: the right
    // list now holds A, C, D, E and the new B.
    groups->onNew(kShared, true, group("B", "DN-B2"));
    QCOMPARE(open.visible->count(), 5);

    // Deleting by "DN-B" removes the B from the left list; the new B with "DN-B2" keeps the same
    // text and stays.
    groups->onDelete(kShared, true, group("B", "DN-B"));
    QCOMPARE(open.invisible->count(), 0);
    QCOMPARE(texts(open.visible).count(QStringLiteral("B (B screens)")), 1);

    // The change is matched by DN, so A is renamed in place at row 0 and in the delegate's own
    // list.
    groups->onValueChanged(kShared, true, {QStringLiteral("A2"), QStringLiteral("new"), kShared, "DN-A"});
    QCOMPARE(open.visible->item(0)->text(), QStringLiteral("A2 (new)"));
    QCOMPARE(groups->groups().first().name, QStringLiteral("A2"));
    // Four groups, plus E and the second B, minus the deleted B, gives five.
    QCOMPARE(groups->groups().size(), 5);

    open.ok()->click();
    // The left list is empty, so OK stores an empty DN string.
    QCOMPARE(open.dialog.settings().groupVisible, QString());
}

void TestAccessControl::othersLoadsAndPrivateEventsChangeNothing()
{
    _accesscontrol::_UIGroupEventDelegate *groups = accesscontrol::groupEventDelegate();
    // Events with owner "ann" and false leave the delegate's list as init() loaded it.
    groups->onLoad(QStringLiteral("ann"), false, {group("X", "DN-X")});
    groups->onNew(QStringLiteral("ann"), false, group("Y", "DN-Y"));
    groups->onDelete(QStringLiteral("ann"), false, group("A", "DN-A"));
    QCOMPARE(groups->groups().size(), 4);
    QCOMPARE(groups->groups().first().DN, QStringLiteral("DN-A"));
}

QTEST_MAIN(TestAccessControl)
#include "tst_accesscontrol.moc"
