/*
 * Gives the optional parts of a login handler their defaults: a handler without its own connection
 * tester, power-user handler or login information returns a null shared pointer.
 */
#include "app/login/LoginHandler.h"

LoginHandler::~LoginHandler() = default;

QSharedPointer<LoginHandler::ConnectionTester> LoginHandler::connectionTester()
{
    return {};
}

QSharedPointer<LoginHandler::PowerUserHandler> LoginHandler::powerUserHandler()
{
    return {};
}

QSharedPointer<LoginInfo> LoginHandler::loginInfo()
{
    return {};
}

LoginHandler::ConnectionTester::~ConnectionTester() = default;

LoginHandler::PowerUserHandler::~PowerUserHandler() = default;
