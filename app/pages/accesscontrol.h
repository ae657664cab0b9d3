#pragma once

#include "app/pages/_UIGroupEventDelegate.h"

#include <QDialog>
#include <QStringList>

class QCheckBox;
class QDialogButtonBox;
class QGroupBox;
class QListWidget;

// Sets which shared device groups a user may see: the groups stand in two
// lists, "Invisible" and "Visible", and OK yields the DNs of the invisible
// ones joined by ",". The dialog reads no storage; its groups come from
// the process-wide group-event delegate.
class accesscontrol : public QDialog
{
    Q_OBJECT

public:
    struct AccessSettings
    {
        QString userName;
        // Used only in the title.
        QString description;
        // The DNs of the invisible groups joined by ",".
        QString groupVisible;
        bool isPublic = true;
    };

    // The process-wide delegate, made on the first call and never replaced.
    static _accesscontrol::_UIGroupEventDelegate *groupEventDelegate();
    // A group's list text: its name, then its description in parentheses.
    static QString entryText(const UIGroupInfo &group);

    explicit accesscontrol(QWidget *parent = nullptr);
    ~accesscontrol() override;

    void loadUser(const AccessSettings &settings);
    AccessSettings settings() const { return m_settings; }

    void accept() override;
    void reject() override;

    // Called by the group-event delegate while the dialog is open.
    void groupsLoaded();
    void addVisibleGroup(const UIGroupInfo &group);
    void removeGroup(const QString &DN);
    void renameGroup(const UIGroupInfo &group);

public slots:
    void on_cbPrivateDataAccess_clicked(bool checked);
    void on_btnRightArrow_clicked();
    void on_btnLeftArrow_clicked();

private:
    void buildForm();
    void fillLists();
    void closeForDelegate();
    static void moveSelected(QListWidget *from, QListWidget *to);
    static QStringList dataOf(const QListWidget *list);

    AccessSettings m_settings;
    // Stored invisible DNs that name no known group: kept as they are.
    QStringList m_unknownDNs;
    QGroupBox *m_policyBox = nullptr;
    QCheckBox *m_privateAccess = nullptr;
    QGroupBox *m_selection = nullptr;
    QListWidget *m_invisible = nullptr;
    QListWidget *m_visible = nullptr;
    QDialogButtonBox *m_buttons = nullptr;
};
