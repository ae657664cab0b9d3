#pragma once

#include "restclient/RESTfulCallback.h"
#include "restclient/RESTfulCmdValidator.h"
#include "restclient/RESTfulParam.h"

class RESTfulRequest;

// Refuses a DataStorage request of its owner while the owner's tracker
// already holds a request of the same command code. A refusal is not lost:
// the fail delegate reports it 0 ms later through the owner's finished
// callback with status 503, like an answer.
class _RESTfulAccessValidateDelegate : public RESTfulCmdValidator::RESTfulValidatorDelegate
{
public:
    class ValidateFailDelegate
    {
    public:
        virtual ~ValidateFailDelegate() = default;
        virtual void onFail(const RESTfulParam &request, int status) = 0;
        virtual bool isDisarmed() const = 0;
        // No report reaches the owner any more; the delegate deletes itself
        // once nothing it scheduled is left.
        virtual void disarm() = 0;
    };

    // The owner's request is not owned; the fail delegate is.
    _RESTfulAccessValidateDelegate(const RESTfulRequest *ownerRequest,
                                   ValidateFailDelegate *failDelegate);
    ~_RESTfulAccessValidateDelegate() override;

    bool accepts(const RESTfulRequest &request) const override;
    ValidateResult validate(const RESTfulRequest &request) override;

    // Reports a request of the owner that could not be sent at all, through
    // the same deferred path as a refusal.
    void reportFailure(const RESTfulParam &request, int status);

private:
    const RESTfulRequest *m_ownerRequest;
    ValidateFailDelegate *m_failDelegate;
};

// Calls the finished callback pair with a copy of each failed request's
// addressing part, one call per failure, each from the event loop.
class _FailDelegate : public _RESTfulAccessValidateDelegate::ValidateFailDelegate
{
public:
    explicit _FailDelegate(const FinishedCallback &callback);

    void onFail(const RESTfulParam &request, int status) override;
    bool isDisarmed() const override { return !m_callback; }
    void disarm() override;

private:
    struct Report
    {
        RESTfulParam request;
        int status;
    };

    ~_FailDelegate() override = default;
    void _schedule(Report *report);
    static void dispatch(void *self, void *report);

    FinishedCallback m_callback;
    int m_scheduled = 0;
};
