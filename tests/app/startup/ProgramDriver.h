#pragma once

#include "app/login/login.h"
#include "app/pages/devicelistmanage.h"
#include "app/pages/devicelistmanager.h"
#include "app/pages/mainwindow.h"
#include "app/pages/usermanage.h"
#include "app/servicelink/SequentialQueue.h"
#include "app/startup/ManagerStartup.h"
#include "desktop/ListMenuButton.h"
#include "tests/support/LaunchRecorder.h"
#include "tests/support/ScriptedDialogs.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QtTest>

#include <functional>

// The management program run in this process through its own start-up
// (ManagerStartup), worked as an administrator works it: the login dialog,
// the toolbar, the pages and their cells and buttons are found by object
// name; modal dialogs and boxes are answered through the dialog seam, in
// the order they open; restarts and program starts are recorded.
class ProgramDriver
{
public:
    static constexpr int kWait = 20000;
    using DialogAnswer = std::function<int(QDialog &)>;

    ProgramDriver()
    {
        m_dialogs.answerDialogs([this](QDialog &dialog) { return answer(dialog); });
    }
    ~ProgramDriver() { stop(); }

    ScriptedDialogs &dialogs() { return m_dialogs; }
    LaunchRecorder &launches() { return m_launches; }
    mainwindow *window() const { return m_startup ? m_startup->window() : nullptr; }

    // The answer to the next modal dialog (in order); a dialog opened with
    // none waiting is rejected and fails the test.
    void answerNext(DialogAnswer answer) { m_answers.append(std::move(answer)); }
    bool allAnswered() const { return m_answers.isEmpty() && m_unanswered.isEmpty(); }
    QStringList unanswered() const { return m_unanswered; }

    // Runs the start-up: the login dialog, answered by `onLogin`, then the
    // main window. True once the window shows.
    bool start(const std::function<int(login &)> &onLogin)
    {
        return runLogin(onLogin) && m_startup->openMainWindow() && QTest::qWaitForWindowExposed(m_startup->window());
    }
    // The login dialog alone; true when it was accepted.
    bool runLogin(const std::function<int(login &)> &onLogin)
    {
        m_startup = std::make_unique<ManagerStartup>();
        answerNext([onLogin](QDialog &dialog) { return onLogin(static_cast<login &>(dialog)); });
        return m_startup->runLogin();
    }
    // Ends this run as closing the program does.
    void stop() { m_startup.reset(); }

    static bool queueIdle() { return __SequentialStorageAccessHelper::SequentialQueue::instance().isIdle(); }
    static bool waitIdle() { return QTest::qWaitFor([] { return queueIdle(); }, kWait); }

    template <typename Widget>
    Widget *find(const char *name) const
    {
        return window() ? window()->findChild<Widget *>(QLatin1String(name)) : nullptr;
    }
    usermanage *userPage() const { return find<usermanage>("usermanage"); }
    devicelistmanage *importExportPage() const { return find<devicelistmanage>("devicelistmanage"); }
    QTableWidget *table(const char *name) const { return find<QTableWidget>(name); }

    // Chooses an entry of the toolbar's General menu, as the menu reports
    // a choice.
    bool chooseMenu(const QString &entry)
    {
        auto *general = find<ListMenuButton>("btnGeneral");
        if (!general || !general->isEnabled())
            return false;
        QAction action(entry);
        action.setWhatsThis(entry);
        general->actionTriggered(&action);
        return true;
    }
    // Opens the user page and waits for its list.
    bool openUserPage()
    {
        if (!chooseMenu(QStringLiteral("Manage User")) || !userPage() || userPage()->isHidden())
            return false;
        return QTest::qWaitFor([&] { return queueIdle() && table("tbUserList")->isEnabled(); }, kWait);
    }
    bool openImportExportPage()
    {
        return chooseMenu(QStringLiteral("Manage Device List")) && importExportPage()
            && !importExportPage()->isHidden() && waitIdle();
    }
    // Leaves a page through its Back button.
    static bool back(QWidget *page)
    {
        auto *button = page->findChild<QPushButton *>(QStringLiteral("btnBack"));
        if (!button || !button->isEnabled())
            return false;
        button->click();
        return page->isHidden();
    }

    // The row of the user page that lists the name; -1 when none does.
    int userRow(const QString &name) const
    {
        QTableWidget *users = table("tbUserList");
        for (int row = 0; row < users->rowCount(); ++row) {
            if (users->item(row, usermanage::kColumnName)
                && users->item(row, usermanage::kColumnName)->text() == name)
                return row;
        }
        return -1;
    }
    QString userCell(const QString &name, int column) const
    {
        const int row = userRow(name);
        return row < 0 ? QString() : table("tbUserList")->item(row, column)->text();
    }
    // The count the device-list page shows for a group; empty when it
    // lists no such group.
    QString groupCount(const QString &group) const
    {
        QTableWidget *groups = table("tbGroupList");
        for (int row = 0; row < groups->rowCount(); ++row) {
            if (groups->item(row, 0) && groups->item(row, 0)->text() == group)
                return groups->item(row, 1)->text();
        }
        return QString();
    }
    QString toast(QWidget *page) const { return page->findChild<QLabel *>(QStringLiteral("lbMsg"))->text(); }

    // Edits a cell of the user list in place: opens its editor, lets `edit`
    // change it, then commits it with Return as a user does.
    bool editUserCell(const QString &name, int column, const std::function<bool(QWidget *)> &edit)
    {
        QTableWidget *users = table("tbUserList");
        const int row = userRow(name);
        if (row < 0)
            return false;
        QTableWidgetItem *item = users->item(row, column);
        users->setCurrentItem(item);
        users->editItem(item);
        const QModelIndex index = users->model()->index(row, column);
        QWidget *editor = users->indexWidget(index);
        if (!editor || !edit(editor))
            return false;
        // The view commits on the next pass of the event loop.
        QTest::keyClick(editor, Qt::Key_Return);
        return QTest::qWaitFor([&] { return !users->indexWidget(index); }, kWait);
    }
    bool chooseClassInPlace(const QString &name, const QString &classText)
    {
        return editUserCell(name, usermanage::kColumnAuthority, [&](QWidget *editor) {
            auto *combo = qobject_cast<QComboBox *>(editor);
            const int index = combo ? combo->findText(classText) : -1;
            if (index < 0)
                return false;
            combo->setCurrentIndex(index);
            return true;
        });
    }
    bool typeDescriptionInPlace(const QString &name, const QString &text)
    {
        return editUserCell(name, usermanage::kColumnDescription, [&](QWidget *editor) {
            auto *line = qobject_cast<QLineEdit *>(editor);
            if (!line)
                return false;
            line->selectAll();
            QTest::keyClicks(line, text);
            return true;
        });
    }
    // Clicks a row's button: "btnUserSetting" (edit) or "btnOtherSetting"
    // (access).
    bool clickRowButton(const QString &name, const char *button)
    {
        const int row = userRow(name);
        QWidget *cell = row < 0 ? nullptr : table("tbUserList")->cellWidget(row, usermanage::kColumnAttribute);
        auto *target = cell ? cell->findChild<QPushButton *>(QLatin1String(button)) : nullptr;
        if (!target)
            return false;
        QTest::mouseClick(target, Qt::LeftButton);
        return true;
    }
    void checkRow(const QString &name)
    {
        table("tbUserList")->item(userRow(name), usermanage::kColumnSelect)->setData(Qt::CheckStateRole, Qt::Checked);
    }

    // Answers for the dialogs an administrator fills in.
    static void type(QWidget &parent, const char *field, const QString &text)
    {
        auto *edit = parent.findChild<QLineEdit *>(QLatin1String(field));
        edit->clear();
        QTest::keyClicks(edit, text);
    }
    static int pressOk(QDialog &dialog)
    {
        dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok)->click();
        return dialog.result();
    }
    // The add dialog for a local user; with directory support on it opens
    // for a directory user, so its box is unchecked first.
    static DialogAnswer newLocalUser(const QString &name, const QString &password, const QString &description,
                                     int classIndex)
    {
        return [=](QDialog &dialog) {
            auto *directoryUser = dialog.findChild<QCheckBox *>(QStringLiteral("cbLdapUser"));
            if (directoryUser->isChecked())
                QTest::mouseClick(directoryUser, Qt::LeftButton, {}, QPoint(4, directoryUser->height() / 2));
            type(dialog, "leUserName", name);
            type(dialog, "leDefaultPw", password);
            type(dialog, "leConfirmPw", password);
            type(dialog, "leDescription", description);
            dialog.findChild<QComboBox *>(QStringLiteral("cbUserClass"))->setCurrentIndex(classIndex);
            return pressOk(dialog);
        };
    }
    static DialogAnswer newDirectoryGroup(const QString &guid, const QString &description, int classIndex)
    {
        return [=](QDialog &dialog) {
            type(dialog, "leGroupGUID", guid);
            type(dialog, "leGroupDescription", description);
            dialog.findChild<QComboBox *>(QStringLiteral("cbGroupClass"))->setCurrentIndex(classIndex);
            return pressOk(dialog);
        };
    }
    // The password dialog of a class change.
    static DialogAnswer newPassword(const QString &password)
    {
        return [=](QDialog &dialog) {
            type(dialog, "leResetPwSimpNewPw", password);
            type(dialog, "leResetPwSimpConfirmPw", password);
            return pressOk(dialog);
        };
    }
    // The access dialog: the named groups go to "Invisible".
    static DialogAnswer hideGroups(const QStringList &groups)
    {
        return [=](QDialog &dialog) {
            auto *visible = dialog.findChild<QListWidget *>(QStringLiteral("lwRightGroups"));
            auto *ok = dialog.findChild<QDialogButtonBox *>(QStringLiteral("buttonBox"))->button(QDialogButtonBox::Ok);
            // OK waits for the shared groups to be known.
            if (!QTest::qWaitFor([&] { return ok->isEnabled(); }, kWait))
                return int(QDialog::Rejected);
            for (int row = 0; row < visible->count(); ++row) {
                const QString text = visible->item(row)->text();
                visible->item(row)->setSelected(std::any_of(groups.cbegin(), groups.cend(), [&](const QString &group) {
                    return text.startsWith(group);
                }));
            }
            QTest::mouseClick(dialog.findChild<QPushButton *>(QStringLiteral("btnLeftArrow")), Qt::LeftButton);
            ok->click();
            return dialog.result();
        };
    }

    // Login dialog answers: wait for the page the dialog settles on, fill
    // it in, press its button (Return, in the active window), wait for the
    // dialog to close.
    static QString page(login &dialog)
    {
        return dialog.findChild<QStackedWidget *>(QStringLiteral("stackedWidget"))->currentWidget()->objectName();
    }
    static int createPowerUser(login &dialog, const QString &name, const QString &password, ScriptedDialogs &boxes)
    {
        if (!QTest::qWaitFor([&] {
                return page(dialog) == QLatin1String("pgCreatePowerUser")
                    && dialog.findChild<QLineEdit *>(QStringLiteral("lePowerUser"))->isEnabled();
            }, kWait))
            return -1;
        dialog.activateWindow();
        if (!QTest::qWaitForWindowActive(&dialog))
            return -2;
        boxes.answerBoxes({QMessageBox::Ok});
        type(dialog, "lePowerUser", name);
        type(dialog, "lePowerUserPw", password);
        type(dialog, "lePowerUserPwCfrm", password);
        QTest::keyClick(dialog.findChild<QLineEdit *>(QStringLiteral("lePowerUserPwCfrm")), Qt::Key_Return);
        return QTest::qWaitFor([&] { return dialog.result() == QDialog::Accepted; }, kWait) ? dialog.result() : -3;
    }

private:
    int answer(QDialog &dialog)
    {
        if (m_answers.isEmpty()) {
            m_unanswered.append(dialog.objectName());
            return QDialog::Rejected;
        }
        dialog.show();
        const int result = m_answers.takeFirst()(dialog);
        dialog.hide();
        return result;
    }

    ScriptedDialogs m_dialogs;
    LaunchRecorder m_launches;
    QList<DialogAnswer> m_answers;
    QStringList m_unanswered;
    std::unique_ptr<ManagerStartup> m_startup;
};
