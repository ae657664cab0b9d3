#pragma once

#include "app/pages/PrivTableWidgetItem.h"
#include "model/UserData.h"

#include <QWidget>

#include <memory>

class QFontMetrics;
class QLabel;
class QPushButton;
class QTableWidget;
class ToastDelegate;
class usermanage;

namespace _usermanage {
class UserManageDelegate;
// The row item of column 0: it holds the row's user record.
using PrivTableWidgetItem = _devicelistmanager::PrivTableWidgetItem;

// Fills one table row from a user record.
void setUserRow(QTableWidget *table, const pDataObj &record, int row, usermanage *page);
}

// The list of database accounts (all but the private user and the power
// user): add local and directory users and directory groups, edit an
// account, change its description and authority in place, set its group
// visibility, delete accounts with their data. All storage work runs
// through the pages' queue; store events keep the rows current.
class usermanage : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kColumnSelect = 0;
    static constexpr int kColumnName = 1;
    static constexpr int kColumnType = 2;
    static constexpr int kColumnDescription = 3;
    static constexpr int kColumnAuthority = 4;
    static constexpr int kColumnAttribute = 5;

    explicit usermanage(QWidget *parent = nullptr);
    ~usermanage() override;

    // Queues the reload of all users: 0 when queued, else the queue's
    // negative status.
    int refreshUserList();
    void enableWidgets(bool enable);
    // Queues the update of one user record: 0 when queued, else the
    // queue's negative status.
    int writeUser(const UserData &record);

    // The page while it exists, for the completions that hold no page.
    static usermanage *current();

    QTableWidget *table() const { return m_table; }
    ToastDelegate *toast() const { return m_toast.get(); }
    // The row that holds this record object; -1 when no row does.
    int rowOf(const pDataObj &record) const;
    pDataObj recordAt(int row) const;
    void showError(const QString &text);
    // Reports a write that the queue refused at once.
    void reportRefused(int status);
    // Replaces the table's rows by the shown accounts of a user list.
    void loadUsers(const QList<pDataObj> &users);
    // A user record as storage now holds it: the row of that name takes its
    // values (the record it holds, the class and description cells).
    // False when no row lists the name.
    bool showStored(const pDataObj &user);

    // The row actions, from the row's buttons. They work on the record and
    // run their dialog modally; a reload meanwhile is harmless.
    void editUser(const pDataObj &record);
    void editAccess(const pDataObj &record);

    // Class texts: Administrator for 0, "General" for 1, Guest for 2.
    static QString classText(const QString &userClass);
    static int classOfText(const QString &text);
    // The description as shown, and as stored.
    static QString descriptionOf(const pDataObj &record);
    static QString storedDescriptionOf(const pDataObj &record);

public slots:
    void on_btnAdd_clicked();
    void on_btnAddGroup_clicked();
    void on_btnRemove_clicked();
    void on_btnBack_clicked();
    void description_changed(int row, QString text);
    void user_class_changed(int row, QString text);

private:
    void buildForm();
    void setupTable();
    void addAccount(bool group);
    void setCell(const pDataObj &record, int column, const QString &text);
    void warn(const QString &text);
    static bool directorySupport();
    static int guidWidth(const QFontMetrics &metrics);

    QTableWidget *m_table = nullptr;
    QLabel *m_msg = nullptr;
    QPushButton *m_add = nullptr;
    QPushButton *m_addGroup = nullptr;
    QPushButton *m_remove = nullptr;
    QPushButton *m_back = nullptr;
    std::unique_ptr<ToastDelegate> m_toast;
    _usermanage::UserManageDelegate *m_events = nullptr;
};
