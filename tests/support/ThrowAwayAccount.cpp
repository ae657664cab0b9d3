/*
 * Creates and removes an unprivileged system account with useradd and userdel, which run only as
 * root. Both go through run(), which waits up to 30 s and keeps the trimmed standard error. Both
 * retry up to kAttempts times, kRetryMs apart. forServices() also puts the account name in an
 * environment variable, and the destructor clears that variable before deleting the account.
 */
#include "tests/support/ThrowAwayAccount.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>

#include <pwd.h>
#include <unistd.h>

namespace {
constexpr int kAttempts = 10;
constexpr int kRetryMs = 300;

QString randomName()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString name = QStringLiteral("pylot");
    for (int i = 0; i < 10; ++i)
        name += QLatin1Char(letters[QRandomGenerator::global()->bounded(int(sizeof letters) - 1)]);
    return name;
}

bool run(const QString &program, const QStringList &arguments, QString &error)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        error = QString::fromLocal8Bit(process.readAllStandardError()).trimmed();
        return false;
    }
    return true;
}
}

ThrowAwayAccount::ThrowAwayAccount()
{
    if (::geteuid() != 0) {
        m_error = QStringLiteral("only root can make an account");
        return;
    }
    // Other tests may be changing the account files at the same moment.
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // Each attempt draws a new name, so a name clash also gets another try; m_error keeps the
        // message from the last failure.
        const QString name = randomName();
        if (run(QStringLiteral("useradd"),
                {QStringLiteral("--system"), QStringLiteral("--user-group"), QStringLiteral("--no-create-home"),
                 QStringLiteral("--shell"), QStringLiteral("/usr/sbin/nologin"), name},
                m_error)) {
            const passwd *entry = ::getpwnam(name.toLocal8Bit().constData());
            // When the created account cannot be looked up, the attempts stop without a retry.
            if (!entry) {
                m_error = QStringLiteral("useradd made no account %1").arg(name);
                return;
            }
            m_name = name;
            m_uid = entry->pw_uid;
            m_gid = entry->pw_gid;
            return;
        }
        QThread::msleep(kRetryMs);
    }
}

std::unique_ptr<ThrowAwayAccount> ThrowAwayAccount::forServices(const char *variable)
{
    if (::geteuid() != 0)
        return nullptr;
    // The account is returned even when it could not be made, so the caller can read errorText();
    // the variable is set only for a valid account.
    auto account = std::make_unique<ThrowAwayAccount>();
    if (account->isValid()) {
        account->m_variable = variable;
        qputenv(variable, account->m_name.toLocal8Bit());
    }
    return account;
}

ThrowAwayAccount::~ThrowAwayAccount()
{
    if (!m_variable.isEmpty())
        qunsetenv(m_variable.constData());
    if (m_name.isEmpty())
        return;
    QString error;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        if (run(QStringLiteral("userdel"), {m_name}, error))
            return;
        QThread::msleep(kRetryMs);
    }
    qWarning("ThrowAwayAccount: %s could not be removed: %s", qPrintable(m_name), qPrintable(error));
}

bool ThrowAwayAccount::giveTree(const QString &path) const
{
    bool given = ::lchown(QFile::encodeName(path).constData(), m_uid, m_gid) == 0;
    QDirIterator entries(path,
                         QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext())
        given = ::lchown(QFile::encodeName(entries.next()).constData(), m_uid, m_gid) == 0 && given;
    return given;
}
