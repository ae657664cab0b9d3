#pragma once

#include "restclient/RESTfulCallback.h"
#include "restclient/RESTfulData.h"
#include "restclient/RESTfulParam.h"

#include <QFileInfo>
#include <QList>
#include <QString>
#include <QStringList>

class RESTfulObjTracker;
class RESTfulReqHandler;

// One REST call: its address, content, credentials, callbacks and the
// handler that sends it. A value; the in-flight request works on a copy.
//
// The display-device builders (codes 129 to 182) each set the command
// fields and the URL (base URL + path) and hand the request to the handler:
// they return what sendSingleRequest returns (0 sent, -1 refused), or 0 with
// nothing sent when there is no handler. The base URL, credentials,
// callbacks, handler and tracker stay, so one object can send any number of
// commands in turn. Form values are percent-encoded.
class RESTfulRequest : public RESTfulParam
{
public:
    RESTfulRequest(const QString &host = QString(), const QString &userName = QString(),
                   const QString &password = QString(), const QString &token = QString(),
                   RESTfulReqHandler *handler = nullptr, RESTfulObjTracker *tracker = nullptr,
                   QByteArray *replyBuffer = nullptr);

    // DataStorage commands of the database service (codes 183 to 192, see
    // DataStorageCommand). Each resets the content, addresses the service at
    // this request's host and the configured port, and hands the request to
    // the handler: 0 when the handler took it (a refusal by a validator then
    // comes back through the finished callback), -1 when nothing was sent
    // (no handler, no valid address, or the request could not be prepared).
    // An encoding id is kept only where the command allows it.
    int getLoginInfo();
    // The arguments joined by "&", or "Empty" when that gives nothing.
    int postLogin(const QStringList &loginArguments);
    int getManage(int encodingId);
    int postManage(const QByteArray &body, int encodingId);
    // The query is a URL query text (see DataQueryParam::toUrlQuery).
    int getUserData(int encodingId, const QByteArray &query);
    int postUserData(const QByteArray &body, int encodingId);
    int getAccessData(int encodingId, const QByteArray &query);
    int postAccessData(const QByteArray &body, int encodingId);
    int getUserBasedAccessData(int encodingId, const QByteArray &query);
    int postUserBasedAccessData(const QByteArray &body, int encodingId);
    int postDiffDataReset();
    int getDiffData(int encodingId);
    int postDiffDataGetCountAndKeep();
    int postDiffDataGetStatusAndKeep();

    // Empties the content and selects the command; builders start with it.
    void resetContent(int code);
    void setAuthentication(const QString &userName, const QString &password);
    void setToken(const QString &newToken) { token = newToken; }
    void setReplyBuffer(QByteArray *buffer) { replyBuffer = buffer; }
    void setHost(const QString &newHost);
    void setPathSegment(const QString &segment);
    // The password part of the authorization: everything after its first ":".
    QString password() const;

    int getToken(const QString &description);
    int postRevokeToken(const QString &revokedToken);
    int getConnectedUsers();
    int postReboot();
    int postRestart();
    int postFirmwareStartUpgrade();
    int getFirmwareQueryStatus();
    int getSlideshowConfig();
    // Every "index.xml" is converted into the configuration (the last one
    // wins); the other files are uploaded in their order. -1 for no files.
    int postSlideshowConfig(const QList<QFileInfo> &files);
    int deleteSlideshowConfig();
    int getModeratorConfig();
    // The same request as getModeratorConfig under a code of its own.
    int getModeratorConfigAlt();
    int postModeratorConfig(const QByteArray &data);
    int postModeratorConfigFile(const QFileInfo &file);
    int deleteModeratorConfig();
    int getTimeDate();
    int postTimeDate(const QString &dateTime);
    int getTimeZone();
    int postTimeZone(const QString &timeZone);
    int getDeviceLogsList();
    // The destination only rides along in the files; the caller's data
    // callback writes the downloaded log.
    int getDeviceLogsDownload(const QString &fileName, const QFileInfo &destination);
    int getPassword();
    int postPasswordSet(const QString &newPassword);
    int deletePassword();
    // The request API takes file lists for other commands only: refused (-1).
    int postPasswordFile(const QFileInfo &file);
    // -1 without sending when ip is not a plain IPv4 or IPv6 address.
    int postReportServerSetup(const QString &ip, int port, int period);
    int getDeviceId();
    int getDeviceName();
    int postDeviceName(const QString &name);
    int getEdition();
    int postEdition(bool education);
    int getModel();
    int getAppVersion();
    int getBuildNumber();
    int getLanguage();
    int postLanguage(int language);
    int getHdmi();
    int postHdmi(bool on);
    int getDisplay();
    int postDisplay(int format);
    int getSupportDisplay();
    int getDeviceInfoAll();
    int getPincode();
    int postPincode(bool on);
    int getAirplayPassword();
    int postAirplayPassword(bool on);
    int getDeviceTimezone();
    int postDeviceTimezone(const QString &timezone);
    int getNetworkInformation();
    int getLanMacAddress();
    int getLanAddressing();
    int postLanAddressing(bool dhcp);
    int getLanHostname();
    int postLanHostname(const QString &hostName);
    int getLanIpAddress();
    int postLanIpAddress(const QString &ipAddress);
    int getLanSubnetMask();
    int postLanSubnetMask(const QString &subnetMask);
    int postWirelessTurnOff();
    // fallBack: negative leaves the hot-spot fall-back out, 0 off, positive on.
    int postWifiEnable(int fallBack);
    // Empty password and identity are left out, as is a negative fallBack.
    int postWifiConfig(const QString &ssid, const QString &wifiPassword, const QString &identity,
                       int fallBack);
    int postHotspotEnable();
    int postHotspotConfig(int channel, bool lanBridge);
    int getHotspotSettings();
    int postReportServerSetupFile(const QFileInfo &file);
    int getSleepState();
    // Tracked with access kind 1 for sleep, 2 for wake.
    int postSleepState(bool sleep);
    int getSleepTimer();
    int postSleepTimer(const QByteArray &json);
    int postSleepTimerMode(bool enabled, int minutes);

    RESTfulData::Content content;
    int contentKind = ContentForm;
    int encoding = RESTfulData::EncodingNone;
    QString requestId;
    RESTfulReqHandler *handler = nullptr;
    RESTfulObjTracker *tracker = nullptr;
    // Inactivity time-out in milliseconds; negative: none.
    int timeout = -1;
    // The most reply body bytes taken (see CurlReq::setMaxReplySize);
    // negative: no limit.
    qint64 maxReplySize = -1;
    UploadProgressCallback uploadProgress;
    FinishedCallback finished;
    ReceivedDataCallback receivedData;
    // User name ":" password, sent as Basic authorization.
    QString authorization;
    QString token;
    QString pathSegment = QStringLiteral("Quenta");

private:
    struct Command
    {
        int code;
        quint8 method;
        const char *path;
        quint8 accessKind;
        int contentKind;
    };

    int _send(const Command &command, const QByteArray &body = QByteArray(),
              const QList<QFileInfo> &files = QList<QFileInfo>());
};
