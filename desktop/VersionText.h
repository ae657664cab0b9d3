#pragma once

#include <QString>

// The texts that show the programs' one version (the project version).
namespace VersionText {

// "1.1.0.42": the full version.
QString full();
// "Version: 1.1.0.42", the About box's version line ("Version" translated).
QString aboutLine();
// "Copyright (C) 2024 Pylo. All rights reserved.": the year of the version.
QString copyrightLine();
// "V 1.1.0.42  |  " and the copyright line: the toolbar's version label.
QString toolbarLine();
// "v1.1.0": the version as the update server knows it (three parts).
QString upgradeQuery();

}
