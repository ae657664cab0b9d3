#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QStackedWidget;

// Collects and checks one account for the user page: a new local user,
// directory user or directory group, or the edited values of an existing
// one. It never touches storage: after Accepted the caller builds the
// record from _settings. Call exactly one of the two prepare operations
// before running it.
class createuser : public QDialog
{
    Q_OBJECT

public:
    struct UserSettings
    {
        // A local user's name, or the directory object's GUID: 32
        // upper-case hexadecimal digits.
        QString name;
        // What to store: a typed password, the stored credential when editing
        // without a new one, or the directory-user password.
        QString credential;
        QString description;
        // A directory group's display name.
        QString groupName;
        int userClass = 0;
        bool adUser = false;
        bool adGroup = false;
    };

    // Answers whether a new account's name is free; on false it has told
    // the user already.
    class UserNameValidCheckDelegate
    {
    public:
        virtual ~UserNameValidCheckDelegate();
        virtual bool isUserNameValid(const QString &name) = 0;
    };

    explicit createuser(QWidget *parent = nullptr);

    void prepareCreate(bool directory, bool group, UserNameValidCheckDelegate *check);
    void prepareEdit(const UserSettings &settings);

    void accept() override;

    UserSettings _settings;

public slots:
    void on_cbLdapUser_clicked(bool checked);
    void on_leUserName_editingFinished();
    void on_leGroupGUID_editingFinished();
    void on_leDescription_editingFinished();
    void on_leGroupDescription_editingFinished();
    void on_leGroupName_editingFinished();

private:
    void buildForm();
    QWidget *buildUserPage();
    QWidget *buildGroupPage();
    void setNamePattern(QLineEdit *field);
    // Shows or hides the two password rows.
    void showPasswords(bool shown);
    static void setGuidInput(QLineEdit *field);
    static void showClass(QComboBox *combo, int userClass);
    // Takes over the texts of the enabled name, GUID and description fields.
    void takeOverTexts();
    // The first failed check's message, or an empty text; sets the
    // credential and class that an accepted run stores.
    QString check();
    void warn(const QString &text);

    UserNameValidCheckDelegate *m_check = nullptr;
    bool m_edit = false;

    QStackedWidget *m_pages = nullptr;
    QCheckBox *m_ldapUser = nullptr;
    QLabel *m_userNameLabel = nullptr;
    QLineEdit *m_userName = nullptr;
    // One form per page, so that every field starts at the same x.
    QFormLayout *m_userForm = nullptr;
    QLabel *m_defaultPwLabel = nullptr;
    QLineEdit *m_defaultPw = nullptr;
    QLineEdit *m_confirmPw = nullptr;
    QLineEdit *m_description = nullptr;
    QComboBox *m_userClass = nullptr;
    QLineEdit *m_groupGuid = nullptr;
    QLineEdit *m_groupName = nullptr;
    QLineEdit *m_groupDescription = nullptr;
    QComboBox *m_groupClass = nullptr;
};
