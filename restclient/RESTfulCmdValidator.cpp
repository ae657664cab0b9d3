/*
 * Adding passes the delegate to the base setter. Removing releases it only when it is the non-null
 * installed one.
 */
#include "restclient/RESTfulCmdValidator.h"

void RESTfulCmdValidator::addDelegate(RESTfulValidatorDelegate *delegate)
{
    setValidatorDelegate(delegate);
}

void RESTfulCmdValidator::removeDelegate(RESTfulValidatorDelegate *delegate)
{
    if (delegate && validatorDelegate() == delegate)
        releaseValidatorDelegate();
}
