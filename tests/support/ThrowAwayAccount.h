#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

#include <sys/types.h>

// An unprivileged system account that lives as long as this object, for
// tests that run as root: made with useradd, removed with userdel. Not
// made when the test does not run as root (isValid() is then false).
class ThrowAwayAccount
{
public:
    ThrowAwayAccount();
    ~ThrowAwayAccount();

    // For a test whose back end starts the service: as root, an account for
    // the service, named in the environment variable `variable` (which the
    // test programs read) while it lives; none when not root.
    static std::unique_ptr<ThrowAwayAccount> forServices(const char *variable);

    ThrowAwayAccount(const ThrowAwayAccount &) = delete;
    ThrowAwayAccount &operator=(const ThrowAwayAccount &) = delete;

    bool isValid() const { return !m_name.isEmpty(); }
    QString name() const { return m_name; }
    uid_t uid() const { return m_uid; }
    gid_t gid() const { return m_gid; }
    // Gives `path` and everything below it to this account, links
    // themselves (never followed); false when one could not be given.
    bool giveTree(const QString &path) const;
    // Why the account could not be made.
    QString errorText() const { return m_error; }

private:
    QString m_name;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    QString m_error;
    QByteArray m_variable;
};
