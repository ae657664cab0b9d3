#pragma once

#include "desktop/ListMenuButton.h"

// The toolbar's General menu: the user page and the import and export page.
class GeneralMenuLayout : public ListMenuButton::CustomLayout
{
public:
    static constexpr const char *kManageUser = "Manage User";
    static constexpr const char *kManageDeviceList = "Manage Device List";

    void setupMenu(QMenu *menu) override;
};
