#pragma once

#include <QDialog>

class QFrame;
class QLineEdit;
class QPushButton;

// Asks for a new password twice. In the file mode it first shows a random
// validation code, says what it is for, and unlocks the password fields and
// OK only once a password-reset file naming that code has been loaded. The dialog stores nothing: its
// caller reads newPassword() after an accepted run.
class resetpassword : public QDialog
{
    Q_OBJECT

public:
    explicit resetpassword(QWidget *parent = nullptr);

    // true: only the two password fields; false: the file mode with a fresh code.
    void generateValidationCode(bool simple);
    QString newPassword() const;

    void accept() override;

private slots:
    void on_btnLoadExtBin_clicked();

private:
    void buildForm();
    QLineEdit *passwordField(const QString &objectName);
    void setPasswordFieldsEnabled(bool enabled);
    QString expectedField() const;
    void warn(const QString &title, const QString &text);

    QFrame *m_fileFrame = nullptr;
    QLineEdit *m_code = nullptr;
    QLineEdit *m_newPassword = nullptr;
    QLineEdit *m_confirmPassword = nullptr;
    QPushButton *m_ok = nullptr;
};
