/*
 * Builds and sends every device request. Each public method names its code, method, path, access
 * kind and content kind, and passes a body and files to _send. _send clears the previous content,
 * joins the path to baseUrl and hands this object, with its tracker, to the handler. The same
 * object is reused, so each call overwrites the fields of the last one. Most bodies are form
 * key-value pairs from makeKeyValueParam; a few are literal text or JSON, and some are multipart
 * uploads. Refused input resets the content to the command code and returns -1 without sending.
 */
#include "restclient/RESTfulRequest.h"

#include "model/Json.h"
#include "restclient/DeviceSettingNames.h"
#include "restclient/KeyValueParam.h"
#include "restclient/RESTfulReqHandler.h"
#include "restclient/SlideShowConfig.h"

#include <QHostAddress>
#include <QRegularExpression>
#include <QUrl>
#include <QUuid>
#include <QVariantMap>

namespace {
QString onOff(bool on)
{
    return on ? QStringLiteral("On") : QStringLiteral("Off");
}

QString trueFalse(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}

// The address goes into a body that is not form-encoded, so only the
// characters of a plain IPv4 or IPv6 address (no scope) may reach it.
bool isPlainAddress(const QString &ip)
{
    static const QRegularExpression characters(QStringLiteral("\\A[0-9A-Fa-f:.]+\\z"));
    return characters.match(ip).hasMatch() && !QHostAddress(ip).isNull();
}
}

// requestId is a fresh UUID per object; _RESTfulAccessValidateDelegate::accepts matches requests
// by it. authorization joins the user and password with one colon.
RESTfulRequest::RESTfulRequest(const QString &host, const QString &userName,
                               const QString &password, const QString &token,
                               RESTfulReqHandler *handler, RESTfulObjTracker *tracker,
                               QByteArray *replyBuffer)
    : RESTfulParam(host, replyBuffer)
    , requestId(QUuid::createUuid().toString())
    , handler(handler)
    , tracker(tracker)
    , authorization(userName + QLatin1Char(':') + password)
    , token(token)
{
}

// Clears what the last request left behind: access kind, content kind, encoding, body and files.
// url, method and the addressing stay, because _send sets them next. Refused calls use it so that
// a stale body is not kept.
void RESTfulRequest::resetContent(int code)
{
    commandCode = code;
    accessKind = 0;
    contentKind = ContentForm;
    encoding = RESTfulData::EncodingNone;
    content = RESTfulData::Content();
}

void RESTfulRequest::setAuthentication(const QString &userName, const QString &password)
{
    authorization = userName + QLatin1Char(':') + password;
}

void RESTfulRequest::setHost(const QString &newHost)
{
    // Rebuilds baseUrl from the new host and pathSegment. The url of an already built request
    // keeps the old base until the next _send.
    host = newHost;
    baseUrl = QStringLiteral("https://") + host + QStringLiteral(":9443/") + pathSegment
              + QStringLiteral("/v1");
}

void RESTfulRequest::setPathSegment(const QString &segment)
{
    pathSegment = segment;
    // Calls setHost with the unchanged host only to rebuild baseUrl with the new segment.
    setHost(host);
}

QString RESTfulRequest::password() const
{
    // The password is everything after the first colon. Example: "u:p:q" gives "p:q". With no
    // colon the whole string comes back.
    const int colon = authorization.indexOf(QLatin1Char(':'));
    return colon < 0 ? authorization : authorization.mid(colon + 1);
}

int RESTfulRequest::_send(const Command &command, const QByteArray &body,
                          const QList<QFileInfo> &files)
{
    // The order matters. resetContent must run before the new body is set, and url is joined from
    // the current baseUrl, so setHost or setPathSegment must come first. With no handler nothing
    // is sent and 0 is returned; otherwise the handler's int is returned.
    resetContent(command.code);
    accessKind = command.accessKind;
    contentKind = command.contentKind;
    content.body = body;
    content.files = files;
    url = baseUrl + QLatin1String(command.path);
    method = command.method;
    return handler ? handler->sendSingleRequest(*this, tracker) : 0;
}

int RESTfulRequest::getToken(const QString &description)
{
    return _send({129, MethodGet, "/getToken", 0, ContentForm},
                 makeKeyValueParam(QStringLiteral("description"), description));
}

int RESTfulRequest::postRevokeToken(const QString &revokedToken)
{
    return _send({130, MethodPost, "/revoketoken", 1, ContentForm},
                 makeKeyValueParam(QStringLiteral("token"), revokedToken));
}

int RESTfulRequest::getConnectedUsers()
{
    // Requests like this one carry neither body nor files.
    return _send({131, MethodGet, "/Operations/ConnectedUsers", 0, ContentForm});
}

int RESTfulRequest::postReboot()
{
    return _send({132, MethodPost, "/Operations/Reboot", 1, ContentForm});
}

int RESTfulRequest::postRestart()
{
    return _send({133, MethodPost, "/Operations/Restart", 1, ContentForm});
}

int RESTfulRequest::postFirmwareStartUpgrade()
{
    return _send({134, MethodPost, "/Firmware/StartUpgrade", 1, ContentForm});
}

int RESTfulRequest::getFirmwareQueryStatus()
{
    return _send({135, MethodGet, "/Firmware/QueryStatus", 0, ContentForm});
}

int RESTfulRequest::getSlideshowConfig()
{
    return _send({136, MethodGet, "/SlideshowConfig/Retrieve", 0, ContentForm});
}

int RESTfulRequest::postSlideshowConfig(const QList<QFileInfo> &files)
{
    if (files.isEmpty()) {
        resetContent(OptPostSlideshowConfig);
        return -1;
    }
    QByteArray config;
    QList<QFileInfo> media;
    for (const QFileInfo &file : files) {
        if (file.fileName() == QLatin1String("index.xml"))
            config = SlideShowConfig::_slideShowXmlToJson(file);
        else
            media.append(file);
    }
    // Every file named index.xml is turned into the JSON body, and the last one wins. All other
    // files go up as media. With no index.xml the body stays empty and only media are sent.
    // Example: [index.xml, a.jpg, b.mp4] gives a body from index.xml plus two media files.
    return _send({OptPostSlideshowConfig, MethodPost, "/SlideshowConfig/Upload", 1, ContentMultipart},
                 config, media);
}

int RESTfulRequest::deleteSlideshowConfig()
{
    return _send({138, MethodDelete, "/SlideshowConfig/Delete", 0, ContentForm});
}

int RESTfulRequest::getModeratorConfig()
{
    return _send({139, MethodGet, "/ModeratorConfig/Retrieve", 0, ContentJson});
}

int RESTfulRequest::getModeratorConfigAlt()
{
    // Same path and method as getModeratorConfig but code 140, so the validate delegate's
    // in-flight check treats the two as different requests.
    return _send({140, MethodGet, "/ModeratorConfig/Retrieve", 0, ContentJson});
}

int RESTfulRequest::postModeratorConfig(const QByteArray &data)
{
    return _send({OptPostModeratorConfig, MethodPost, "/ModeratorConfig/Upload", 1, ContentMultipart}, data);
}

int RESTfulRequest::postModeratorConfigFile(const QFileInfo &file)
{
    // The file alone is the upload, with an empty body.
    return _send({OptPostModeratorConfig, MethodPost, "/ModeratorConfig/Upload", 1, ContentMultipart},
                 QByteArray(), {file});
}

int RESTfulRequest::deleteModeratorConfig()
{
    return _send({142, MethodDelete, "/ModeratorConfig/Delete", 1, ContentForm});
}

int RESTfulRequest::getTimeDate()
{
    return _send({143, MethodGet, "/Time/Date", 0, ContentForm});
}

int RESTfulRequest::postTimeDate(const QString &dateTime)
{
    // Shares code 143 with the GET. The two differ in access kind, 1 against 0, which the
    // tracker's in-flight check also compares.
    return _send({143, MethodPost, "/Time/Date", 1, ContentForm},
                 makeKeyValueParam(QStringLiteral("date"), dateTime));
}

int RESTfulRequest::getTimeZone()
{
    return _send({144, MethodGet, "/Time/TimeZone", 0, ContentForm});
}

int RESTfulRequest::postTimeZone(const QString &timeZone)
{
    return _send({144, MethodPost, "/Time/TimeZone", 1, ContentForm},
                 makeKeyValueParam(QStringLiteral("timezone"), timeZone));
}

int RESTfulRequest::getDeviceLogsList()
{
    return _send({145, MethodGet, "/Device/Logs/List", 0, ContentForm});
}

int RESTfulRequest::getDeviceLogsDownload(const QString &fileName, const QFileInfo &destination)
{
    // The file name is percent-encoded into the query. constData stays valid through _send, which
    // copies it into url. The destination travels as the request's only file.
    const QByteArray path = "/Device/Logs/Download/?filename=" + QUrl::toPercentEncoding(fileName);
    return _send({146, MethodGet, path.constData(), 0, ContentForm}, QByteArray(), {destination});
}

int RESTfulRequest::getPassword()
{
    return _send({147, MethodGet, "/Password", 0, ContentForm});
}

int RESTfulRequest::postPasswordSet(const QString &newPassword)
{
    // old_password is taken from the stored authorization, so setAuthentication must hold the
    // current password. The new one is sent twice, as new and as confirm, in three pairs joined by
    // '&'.
    const QByteArray body = makeKeyValueParam(QStringLiteral("old_password"), password()) + '&'
                            + makeKeyValueParam(QStringLiteral("new_password"), newPassword) + '&'
                            + makeKeyValueParam(QStringLiteral("confirm_password"), newPassword);
    return _send({148, MethodPost, "/Password/Set", 1, ContentForm}, body);
}

int RESTfulRequest::deletePassword()
{
    return _send({149, MethodDelete, "/Password/Remove", 1, ContentForm});
}

int RESTfulRequest::postPasswordFile(const QFileInfo &file)
{
    return _send({150, MethodPost, "/Password", 1, ContentMultipart}, QByteArray(), {file});
}

int RESTfulRequest::postReportServerSetup(const QString &ip, int port, int period)
{
    // Anything that is not a plain address is refused: the content is reset to code 151 and -1 is
    // returned without sending.
    if (!isPlainAddress(ip)) {
        resetContent(151);
        return -1;
    }
    // The body is a literal text template, not form pairs. Example: port 8080 and period 60 go in
    // as "8080" and "60".
    const QString body = QStringLiteral("[{ip: \"%1\"},{port: \"%2\"},{period: \"%3\"}]")
                             .arg(ip, QString::number(port), QString::number(period));
    return _send({151, MethodPost, "/ReportServer/Setup", 0, ContentForm}, body.toUtf8());
}

int RESTfulRequest::getDeviceId()
{
    return _send({152, MethodGet, "/Deviceinfo/DeviceId", 0, ContentForm});
}

int RESTfulRequest::getDeviceName()
{
    return _send({153, MethodGet, "/Deviceinfo/DeviceName", 0, ContentForm});
}

int RESTfulRequest::postDeviceName(const QString &name)
{
    return _send({153, MethodPost, "/Deviceinfo/DeviceName", 1, ContentForm},
                 makeKeyValueParam(QStringLiteral("device_name"), name));
}

int RESTfulRequest::getEdition()
{
    return _send({154, MethodGet, "/Deviceinfo/Edition", 0, ContentForm});
}

int RESTfulRequest::postEdition(bool education)
{
    // true sends EDU; false sends CORP.
    return _send({154, MethodPost, "/Deviceinfo/Edition", 1, ContentForm},
                 makeKeyValueParam(QStringLiteral("edition"),
                                   education ? QStringLiteral("EDU") : QStringLiteral("CORP")));
}

int RESTfulRequest::getModel()
{
    return _send({155, MethodGet, "/Deviceinfo/Model", 0, ContentForm});
}

int RESTfulRequest::getAppVersion()
{
    return _send({156, MethodGet, "/Deviceinfo/AppVersion", 0, ContentForm});
}

int RESTfulRequest::getBuildNumber()
{
    return _send({157, MethodGet, "/Deviceinfo/BuildNumber", 0, ContentForm});
}

int RESTfulRequest::getLanguage()
{
    return _send({158, MethodGet, "/Deviceinfo/Language", 0, ContentForm});
}

int RESTfulRequest::postLanguage(int language)
{
    // The value is the language's name from DeviceSettingNames, not the number.
    return _send({158, MethodPost, "/Deviceinfo/Language", 1, ContentForm},
                 makeKeyValueParam(QStringLiteral("language"), DeviceSettingNames::languageName(language)));
}

int RESTfulRequest::getHdmi()
{
    return _send({159, MethodGet, "/Deviceinfo/Hdmi", 0, ContentForm});
}

int RESTfulRequest::postHdmi(bool on)
{
    // The value is On or Off text, not a boolean.
    return _send({159, MethodPost, "/Deviceinfo/Hdmi", 1, ContentForm},
                 makeKeyValueParam(QStringLiteral("hdmi_cec"), onOff(on)));
}

int RESTfulRequest::getDisplay()
{
    return _send({160, MethodGet, "/Deviceinfo/Display", 0, ContentForm});
}

int RESTfulRequest::postDisplay(int format)
{
    return _send({160, MethodPost, "/Deviceinfo/Display", 1, ContentForm},
                 makeKeyValueParam(QStringLiteral("config"), DeviceSettingNames::displayFormatName(format)));
}

int RESTfulRequest::getSupportDisplay()
{
    return _send({161, MethodGet, "/Deviceinfo/SupportDisplay", 0, ContentForm});
}

int RESTfulRequest::getDeviceInfoAll()
{
    return _send({162, MethodGet, "/Deviceinfo/All", 0, ContentForm});
}

int RESTfulRequest::getPincode()
{
    return _send({163, MethodGet, "/Deviceinfo/Pincode", 0, ContentForm});
}

int RESTfulRequest::postPincode(bool on)
{
    return _send({163, MethodPost, "/Deviceinfo/Pincode", 1, ContentForm},
                 makeKeyValueParam(QStringLiteral("enable_pin_code"), onOff(on)));
}

int RESTfulRequest::getAirplayPassword()
{
    return _send({164, MethodGet, "/Deviceinfo/AirplayPassword", 0, ContentForm});
}

int RESTfulRequest::postAirplayPassword(bool on)
{
    return _send({164, MethodPost, "/Deviceinfo/AirplayPassword", 1, ContentForm},
                 makeKeyValueParam(QStringLiteral("enable_airplay_password"), onOff(on)));
}

int RESTfulRequest::getDeviceTimezone()
{
    return _send({165, MethodGet, "/Deviceinfo/Timezone", 0, ContentForm});
}

int RESTfulRequest::postDeviceTimezone(const QString &timezone)
{
    return _send({165, MethodPost, "/Deviceinfo/Timezone", 1, ContentForm},
                 makeKeyValueParam(QStringLiteral("timezone"), timezone));
}

int RESTfulRequest::getNetworkInformation()
{
    return _send({166, MethodGet, "/Network/Information", 0, ContentForm});
}

int RESTfulRequest::getLanMacAddress()
{
    return _send({167, MethodGet, "/Network/LAN/MacAddress", 0, ContentForm});
}

int RESTfulRequest::getLanAddressing()
{
    return _send({168, MethodGet, "/Network/LAN/Addressing", 0, ContentForm});
}

int RESTfulRequest::postLanAddressing(bool dhcp)
{
    // The body is literal text in the form-content request, not a key-value pair.
    const QByteArray body = dhcp ? QByteArray("{lanSetting: \"DHCP\"}") : QByteArray("{lanSetting: \"STATIC\"}");
    return _send({168, MethodPost, "/Network/LAN/Addressing", 1, ContentForm}, body);
}

int RESTfulRequest::getLanHostname()
{
    return _send({169, MethodGet, "/Network/LAN/Hostname", 0, ContentForm});
}

int RESTfulRequest::postLanHostname(const QString &hostName)
{
    return _send({169, MethodPost, "/Network/LAN/Hostname", 1, ContentForm},
                 makeKeyValueParam(QStringLiteral("hostName"), hostName));
}

int RESTfulRequest::getLanIpAddress()
{
    return _send({170, MethodGet, "/Network/LAN/IpAddress", 0, ContentForm});
}

int RESTfulRequest::postLanIpAddress(const QString &ipAddress)
{
    return _send({170, MethodPost, "/Network/LAN/IpAddress", 1, ContentForm},
                 makeKeyValueParam(QStringLiteral("ipAddress"), ipAddress));
}

int RESTfulRequest::getLanSubnetMask()
{
    return _send({171, MethodGet, "/Network/LAN/SubnetMask", 0, ContentForm});
}

int RESTfulRequest::postLanSubnetMask(const QString &subnetMask)
{
    return _send({171, MethodPost, "/Network/LAN/SubnetMask", 1, ContentForm},
                 makeKeyValueParam(QStringLiteral("subnetMask"), subnetMask));
}

int RESTfulRequest::postWirelessTurnOff()
{
    return _send({172, MethodPost, "/Network/Wireless/TurnOff", 1, ContentForm});
}

int RESTfulRequest::postWifiEnable(int fallBack)
{
    // fallBack has three states. A negative value sends an empty body, 0 sends false and any
    // positive value sends true.
    const QByteArray body =
        fallBack < 0 ? QByteArray()
                     : makeKeyValueParam(QStringLiteral("enable_hotspot_fall_back"), trueFalse(fallBack > 0));
    return _send({173, MethodPost, "/Network/Wireless/WiFi/Enable", 1, ContentForm}, body);
}

int RESTfulRequest::postWifiConfig(const QString &ssid, const QString &wifiPassword,
                                   const QString &identity, int fallBack)
{
    // ssid is always sent. password and identity are sent only when non-empty, and fallBack works
    // as in postWifiEnable. Example: ssid only with fallBack 1 gives two pairs joined by '&'.
    QList<QByteArray> items{makeKeyValueParam(QStringLiteral("ssid"), ssid)};
    if (!wifiPassword.isEmpty())
        items.append(makeKeyValueParam(QStringLiteral("password"), wifiPassword));
    if (!identity.isEmpty())
        items.append(makeKeyValueParam(QStringLiteral("identity"), identity));
    if (fallBack >= 0)
        items.append(makeKeyValueParam(QStringLiteral("enable_hotspot_fall_back"), trueFalse(fallBack > 0)));
    return _send({174, MethodPost, "/Network/Wireless/WiFi/Config", 1, ContentForm}, items.join('&'));
}

int RESTfulRequest::postHotspotEnable()
{
    return _send({175, MethodPost, "/Network/Wireless/Hotspot/Enable", 1, ContentForm});
}

int RESTfulRequest::postHotspotConfig(int channel, bool lanBridge)
{
    // The channel goes in as decimal text, and the bridge flag as true or false.
    const QByteArray body = makeKeyValueParam(QStringLiteral("channel"), QString::number(channel)) + '&'
                            + makeKeyValueParam(QStringLiteral("enable_lan_bridge"), trueFalse(lanBridge));
    return _send({176, MethodPost, "/Network/Wireless/Hotspot/Config", 1, ContentForm}, body);
}

int RESTfulRequest::getHotspotSettings()
{
    return _send({177, MethodGet, "/Network/Wireless/Hotspot/Settings", 0, ContentForm});
}

int RESTfulRequest::postReportServerSetupFile(const QFileInfo &file)
{
    return _send({OptPostReportServerSetupFile, MethodPost, "/ReportServer/Setup", 1, ContentMultipart},
                 QByteArray(), {file});
}

int RESTfulRequest::getSleepState()
{
    return _send({179, MethodGet, "/IdleMode/GetSleepState", 0, ContentJson});
}

int RESTfulRequest::postSleepState(bool sleep)
{
    // The access kind is 1 for sleep and 2 for wake, so the in-flight check keeps the two apart.
    return _send({180, MethodPost, "/IdleMode/SetSleepState", quint8(sleep ? 1 : 2), ContentForm},
                 makeKeyValueParam(QStringLiteral("sleep_state"),
                                   sleep ? QStringLiteral("Sleep") : QStringLiteral("Wake")));
}

int RESTfulRequest::getSleepTimer()
{
    return _send({181, MethodGet, "/IdleMode/GetSleepTimer", 0, ContentJson});
}

int RESTfulRequest::postSleepTimer(const QByteArray &json)
{
    // The JSON is sent exactly as given, without checking.
    return _send({182, MethodPost, "/IdleMode/SetSleepTimer", 1, ContentJson}, json);
}

int RESTfulRequest::postSleepTimerMode(bool enabled, int minutes)
{
    // When enabled, sends mode 2 plus suspend_delay_minutes. When disabled, sends mode 0 alone and
    // minutes is ignored. Example: (true, 15) gives a map with mode 2 and suspend_delay_minutes
    // 15, which jsonSerialize turns into the body.
    QVariantMap mode{{QStringLiteral("mode"), enabled ? 2 : 0}};
    if (enabled)
        mode.insert(QStringLiteral("suspend_delay_minutes"), minutes);
    return _send({182, MethodPost, "/IdleMode/SetSleepTimer", 1, ContentJson}, jsonSerialize(mode));
}
