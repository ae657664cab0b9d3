#pragma once

#include "desktop/ComboBoxItemDelegate.h"

namespace _usermanage {

// The authority editor's entries: Administrator and Guest.
class ClassItemDelegate : public ComboBoxItemDelegate::ItemSpawnDelegate
{
public:
    QStringList spawnItems() override;
};

}
