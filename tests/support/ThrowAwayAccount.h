#pragma once

#include <QString>

#include <sys/types.h>

// An unprivileged system account that lives as long as this object, for
// tests that run as root: made with useradd, removed with userdel. Not
// made when the test does not run as root (isValid() is then false).
class ThrowAwayAccount
{
public:
    ThrowAwayAccount();
    ~ThrowAwayAccount();

    ThrowAwayAccount(const ThrowAwayAccount &) = delete;
    ThrowAwayAccount &operator=(const ThrowAwayAccount &) = delete;

    bool isValid() const { return !m_name.isEmpty(); }
    QString name() const { return m_name; }
    uid_t uid() const { return m_uid; }
    gid_t gid() const { return m_gid; }
    // Why the account could not be made.
    QString errorText() const { return m_error; }

private:
    QString m_name;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    QString m_error;
};
