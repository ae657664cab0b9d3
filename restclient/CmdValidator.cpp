/*
 * Owns the delegate and deletes it on destruction or replacement.
 */
#include "restclient/CmdValidator.h"

CmdValidator::~CmdValidator()
{
    delete m_delegate;
}

void CmdValidator::setValidatorDelegate(ValidatorDelegate *delegate)
{
    if (m_delegate != delegate)
        delete m_delegate;
    m_delegate = delegate;
}
