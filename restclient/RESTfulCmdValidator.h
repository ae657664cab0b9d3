#pragma once

#include "restclient/CmdValidator.h"
#include "restclient/ValidateResult.h"

class RESTfulRequest;

// A validator of REST requests.
class RESTfulCmdValidator : public CmdValidator
{
public:
    class RESTfulValidatorDelegate : public CmdValidator::ValidatorDelegate
    {
    public:
        virtual bool accepts(const RESTfulRequest &request) const = 0;
        virtual ValidateResult validate(const RESTfulRequest &request) = 0;
    };

    // Here: installs the delegate as the validator delegate.
    virtual void addDelegate(RESTfulValidatorDelegate *delegate);
    // Here: forgets the delegate, without deleting it, when it is the installed one.
    virtual void removeDelegate(RESTfulValidatorDelegate *delegate);
};
