#pragma once

#include "app/login/LoginHandler.h"

class DBLoginHandler;

// The database handler's power-user operations as the login dialog sees
// them: the search and the reset always log in as the private user first;
// a creation reuses the session a search left.
class _PowerUserHandlerWrapper : public LoginHandler::PowerUserHandler
{
public:
    explicit _PowerUserHandlerWrapper(DBLoginHandler *handler);

    void retrievePowerUser(const LoginCallback &callback) override;
    void createPowerUser(const QString &name, const QString &password,
                         const LoginCallback &callback) override;
    void resetPowerUserPw(const QString &password, const LoginCallback &callback) override;
    QString privateUserToken() override;

private:
    DBLoginHandler *m_handler;
};
