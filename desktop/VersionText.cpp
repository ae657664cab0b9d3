#include "desktop/VersionText.h"

#include "common/Messages.h"

#include "PyloVersion.h"

#include <QCoreApplication>

namespace VersionText {

namespace {
constexpr unsigned kCopyrightMessage = 101;
}

QString full()
{
    return QString::fromLatin1(PyloVersion::kText);
}

QString aboutLine()
{
    return QCoreApplication::translate("About", "Version") + QStringLiteral(": ") + full();
}

QString copyrightLine()
{
    return Messages::instance()->text(kCopyrightMessage).arg(PyloVersion::kCopyrightYear);
}

QString toolbarLine()
{
    return QStringLiteral("V ") + full() + QStringLiteral("  |  ") + copyrightLine();
}

QString upgradeQuery()
{
    return QStringLiteral("v%1.%2.%3")
        .arg(PyloVersion::kMajor)
        .arg(PyloVersion::kMinor)
        .arg(PyloVersion::kPatch);
}

}
