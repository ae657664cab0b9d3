#pragma once

#include "tests/controller/ConfigurationsFixture.h"
#include "tests/service/InstalledService.h"
#include "tests/support/ThrowAwayAccount.h"

#include <QProcessEnvironment>
#include <QString>

// A second administrator: a throw-away account with a public scope of its
// own in `publicFolder`, whose root runs come as through pkexec from it.
class OtherAdministrator
{
public:
    OtherAdministrator(const QString &stateFolder, const QString &publicFolder)
        : m_public(publicFolder), m_scope(servicectl, stateFolder, publicFolder)
    {
        m_fromPkexec.insert(QStringLiteral("PKEXEC_UID"), QString::number(m_account.uid()));
    }

    // Makes the public scope, the account's; false when either fails
    // (errorText() names an account that could not be made).
    bool prepare()
    {
        return m_account.isValid() && m_scope.preparePublicScope() && m_account.giveTree(m_public);
    }
    QString errorText() const { return m_account.errorText(); }
    QString name() const { return m_account.name(); }
    const InstalledService &scope() const { return m_scope; }
    // Root's pylo-servicectl `option` on this account's public folder, as
    // pkexec runs it for the account.
    int run(const QString &option, QByteArray *output = nullptr) const
    {
        return m_scope.servicectl({option, m_public}, output, nullptr, m_fromPkexec);
    }

private:
    ThrowAwayAccount m_account;
    QString m_public;
    InstalledService m_scope;
    QProcessEnvironment m_fromPkexec;
};
