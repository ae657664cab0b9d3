#pragma once

#include "server/HelperEventDelegate.h"

#include <QPointer>

class QComboBox;

namespace _devicelistmanage {

// Keeps the stored credentials of the owner lists current: a rewritten user
// record replaces the credential kept with that user's entry.
class UserDataDelegate : public HelperEventDelegate
{
public:
    UserDataDelegate(QComboBox *importTo, QComboBox *exportFrom);

    int dataTypeMask() override;
    bool ignoreCheckEvent() override { return true; }
    bool ignoreReadEvent() override { return true; }
    bool ignoreWriteEvent() override { return false; }
    void onEvent(pDataObj obj, int event, bool public_based, int error) override;
    QString name() override { return QStringLiteral("UserDataDelegate"); }

private:
    QPointer<QComboBox> m_importTo;
    QPointer<QComboBox> m_exportFrom;
};

}
