#pragma once

#include "app/login/LoginCallback.h"
#include "app/login/LoginResult.h"

#include <QList>
#include <QStringList>

// Collects the answers a login handler gives through a LoginCallback.
class LoginAnswers
{
public:
    struct Answer
    {
        QString message;
        int status = 0;
        bool hasValues = false;
        QStringList values;
    };

    LoginCallback callback() { return {&LoginAnswers::record, this}; }
    int count() const { return int(m_answers.size()); }
    const Answer &last() const { return m_answers.last(); }
    const QList<Answer> &all() const { return m_answers; }
    // The status of the only answer; 1 when there is not exactly one.
    int onlyStatus() const { return m_answers.size() == 1 ? m_answers.first().status : 1; }

private:
    static void record(void *self, const LoginResult *result)
    {
        Answer answer;
        answer.message = result->message;
        answer.status = result->status;
        answer.hasValues = result->values != nullptr;
        if (result->values)
            answer.values = *result->values;
        static_cast<LoginAnswers *>(self)->m_answers.append(answer);
    }

    QList<Answer> m_answers;
};
