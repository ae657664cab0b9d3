/*
 * Fills the server's system information once, when the process-wide instance is first made, and
 * ties the two size limits to the listener ini. setValue writes a limit to the ini before storing
 * it, and value reads a limit back from the ini instead of from the stored copy. Keys with no ini
 * entry pass straight through to SystemInfo.
 */
#include "server/api/MySystemInfo.h"

#include "http/HttpListenerSettings.h"

#include "common/ConfigHandler.h"
#include "model/DataSetXml.h"

namespace __RequestMapper {

namespace {
QString effectiveSize(int iniKey)
{
    // Any key other than maxRequestSize, maxMultiPartSize included, falls back to the multipart
    // default.
    const qint64 fallback = iniKey == ConfigHandlerKey::maxRequestSize
                                ? HttpListenerSettings::defaultMaxRequestSize
                                : HttpListenerSettings::defaultMaxMultiPartSize;
    bool ok = false;
    const qint64 size = ConfigHandler::instance()->value(iniKey).trimmed().toLongLong(&ok);
    // "1048576" gives "1048576". " 0 " trims to "0", which parses but is not positive, so it gives
    // the default. "abc" fails to parse, so it also gives the default.
    return QString::number(ok && size > 0 ? size : fallback);
}
}

MySystemInfo &MySystemInfo::instance()
{
    // Allocated and never deleted, so the instance outlives static destruction. A function-local
    // static is initialised once, even when several threads call this first.
    static MySystemInfo *const info = new MySystemInfo;
    return *info;
}

MySystemInfo::MySystemInfo()
{
    SystemInfo::setValue(e_Version, QString::fromLatin1(kVersion));
    SystemInfo::setValue(e_Protocol, QString::fromUtf8(supportedXmlRootTags()));
    SystemInfo::setValue(e_Api, QString::fromLatin1(kApi));
    // Goes through the override, so an ini entry that is missing or differs from the effective
    // text, such as " 100 " against "100", is rewritten.
    setValue(e_MaxReqSize, effectiveSize(ConfigHandlerKey::maxRequestSize));
    setValue(e_MaxFileSize, effectiveSize(ConfigHandlerKey::maxMultiPartSize));
    SystemInfo::setValue(e_DataEncoding, QStringLiteral("gzip"));
}

MySystemInfo::~MySystemInfo() = default;

int MySystemInfo::_iniKey(int key)
{
    switch (key) {
    case e_MaxReqSize:
        return ConfigHandlerKey::maxRequestSize;
    case e_MaxFileSize:
        return ConfigHandlerKey::maxMultiPartSize;
    default:
        // -1 marks keys with no ini entry; setValue and value both test for it.
        return -1;
    }
}

void MySystemInfo::setValue(int key, const QString &value)
{
    const int iniKey = _iniKey(key);
    // Written only when it changes, so that reading the limits back does
    // not rewrite the ini at every start.
    if (iniKey >= 0 && ConfigHandler::instance()->value(iniKey) != value)
        ConfigHandler::instance()->setValue(iniKey, value);
    SystemInfo::setValue(key, value);
}

QString MySystemInfo::value(int key) const
{
    const int iniKey = _iniKey(key);
    // Read fresh on each call, so a changed ini shows at once.
    return iniKey >= 0 ? effectiveSize(iniKey) : SystemInfo::value(key);
}

}
