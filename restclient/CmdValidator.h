#pragma once

// Holds the one validator delegate that decides whether commands may be sent.
class CmdValidator
{
public:
    class ValidatorDelegate
    {
    public:
        virtual ~ValidatorDelegate() = default;
    };

    CmdValidator() = default;
    virtual ~CmdValidator();
    CmdValidator(const CmdValidator &) = delete;
    CmdValidator &operator=(const CmdValidator &) = delete;

    // Takes ownership; the previous delegate is deleted unless it is the one given.
    void setValidatorDelegate(ValidatorDelegate *delegate);
    bool isDelegateUnset() const { return m_delegate == nullptr; }

protected:
    ValidatorDelegate *validatorDelegate() const { return m_delegate; }
    // Forgets the delegate without deleting it.
    void releaseValidatorDelegate() { m_delegate = nullptr; }

private:
    ValidatorDelegate *m_delegate = nullptr;
};
