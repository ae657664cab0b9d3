#pragma once

#include "app/pages/createuser.h"

class QTableWidget;

namespace _usermanage {

// The add dialog's name check: a name that a listed row has is taken.
class UserNameCheckDelegate : public createuser::UserNameValidCheckDelegate
{
public:
    explicit UserNameCheckDelegate(QTableWidget *table) : m_table(table) {}
    bool isUserNameValid(const QString &name) override;

private:
    QTableWidget *m_table;
};

}
