#pragma once

#include "app/login/LoginHandler.h"

#include <QString>

#include <memory>

class ManageHandler;

// The database handler's connection tester: one Manage request to the
// service per start, one at a time (a start while a test is under way is
// answered -14).
class _DBConnTesterWrapper : public LoginHandler::ConnectionTester
{
public:
    _DBConnTesterWrapper();
    ~_DBConnTesterWrapper() override;

    void setHost(const QString &host, int port);

    // Does nothing (and never answers) without a host or with port 0.
    void start(const LoginCallback &callback) override;
    // A reply still under way reaches nobody and leaves the status alone.
    void stop() override;
    void reset() override;
    bool hasResult() const override { return m_status != kNoResult; }
    int status() const override { return m_status; }

private:
    void onManageReply(int status);

    std::unique_ptr<ManageHandler> m_manage;
    QString m_host;
    int m_port = 0;
    LoginCallback m_callback;
    int m_status = kNoResult;
    bool m_inFlight = false;
};
