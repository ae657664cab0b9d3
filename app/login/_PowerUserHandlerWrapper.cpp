/*
 * Forwards each power-user call to the DBLoginHandler given at construction, passing the callback
 * through unchanged so that the handler alone answers it. The pointer is dereferenced unchecked,
 * so it must be non-null and outlive this wrapper.
 */
#include "app/login/_PowerUserHandlerWrapper.h"

#include "app/login/DBLoginHandler.h"

_PowerUserHandlerWrapper::_PowerUserHandlerWrapper(DBLoginHandler *handler)
    : m_handler(handler)
{
}

void _PowerUserHandlerWrapper::retrievePowerUser(const LoginCallback &callback)
{
    // The private login is required before the request, so the search goes out under it.
    m_handler->requirePrivateLogin();
    m_handler->retrievePowerUser(callback);
}

void _PowerUserHandlerWrapper::createPowerUser(const QString &name, const QString &password,
                                               const LoginCallback &callback)
{
    m_handler->createPowerUser(name, password, callback);
}

void _PowerUserHandlerWrapper::resetPowerUserPw(const QString &password, const LoginCallback &callback)
{
    m_handler->requirePrivateLogin();
    m_handler->resetPowerUserPw(password, callback);
}

QString _PowerUserHandlerWrapper::privateUserToken()
{
    return m_handler->privateUserToken();
}
