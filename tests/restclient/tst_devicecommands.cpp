/*
 * Tests that each device-command builder on RESTfulRequest puts the expected request on the wire,
 * by sending it over curl to a local scripted HTTPS server and checking what arrives. A
 * table-driven test pairs each builder with its expected command code, method, path, content kind,
 * access kind and body. It also checks the headers, the tracker entry and the single finished
 * callback. Further tests cover builders that refuse their input and send nothing; a barrier
 * request is used to prove that nothing reached the server. The server is recreated for every test
 * function and data row, so its request log starts empty each time.
 */
#include "common/CallbackPair.h"
#include "restclient/CurlReqManager.h"
#include "restclient/KeyValueParam.h"
#include "restclient/MultipartDataReader.h"
#include "restclient/RESTfulAPI.h"
#include "restclient/RESTfulTracker.h"
#include "restclient/SlideShowConfig.h"
#include "tests/support/ScriptedHttpsServer.h"
#include "tests/support/TestCertificate.h"
#include "tests/restclient/TestFiles.h"

#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

using Builder = std::function<int(RESTfulRequest &)>;
// Registers the builder type so QTest data columns can carry a std::function and QFETCH can return
// it.
Q_DECLARE_METATYPE(Builder)

namespace {
// The exact Content-Type a form request must carry, including the charset suffix.
const QByteArray kForm = "application/x-www-form-urlencoded; charset=UTF-8";
// Fixed boundary used in the expected multipart bodies; the random boundary in each sent body is
// replaced by this before comparing.
const QByteArray kBoundary = "BOUNDARY";

// What the finished callback is told about the request it ends.
struct Finished
{
    // Every status the callback reports, in order; comparing it with a one-element list proves the
    // callback ran exactly once.
    QList<int> statuses;
    int code = 0;
    int accessKind = -1;
    QString url;

    // Finished callback target: appends the status and copies the request's command code, access
    // kind and URL as they stood when the request ended.
    void onFinished(const RESTfulParam *request, int status)
    {
        statuses.append(status);
        code = request->commandCode;
        accessKind = request->accessKind;
        url = request->url;
    }
    // Spins the event loop for up to 15 seconds until the first status arrives, and returns false
    // on timeout.
    bool wait() { return QTest::qWaitFor([this] { return !statuses.isEmpty(); }, 15000); }
};

// Builds one expected multipart part from the library's own part header with the fixed boundary,
// followed by the raw payload.
QByteArray part(const QString &name, const QString &fileName, const QByteArray &payload)
{
    return MultipartDataReader::partHeader(kBoundary, name, fileName) + payload;
}

// Closes a run of expected parts with the boundary's closing delimiter, giving the whole expected
// multipart body.
QByteArray multipart(const QByteArray &parts)
{
    return parts + MultipartDataReader::closingDelimiter(kBoundary);
}
}

// Each test function gets a fresh server from init(); the temporary directory, the certificate,
// the test files and the API singleton are shared by all of them.
class TestDeviceCommands : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY2(m_certificate.generate(m_dir.path()), qPrintable(m_certificate.errorText()));
        CurlReqManager::setCaFile(m_certificate.certFile());
        m_api = RESTfulAPI::instance();
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("a")));
        QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("b")));
        // Two slideshow configurations that differ in content, so a test can tell which index.xml
        // was converted and sent.
        writeFile(QStringLiteral("a/index.xml"), "<show enable_full='A'/>");
        writeFile(QStringLiteral("b/index.xml"), "<show enable_full='B'><p><i src='x.png'/></p></show>");
        // A 1300-byte media file and a 1-byte one, whose contents are checked byte for byte in the
        // multipart bodies.
        writeFile(QStringLiteral("one.png"), QByteArray(1300, '1'));
        writeFile(QStringLiteral("two.mp4"), "2");
        writeFile(QStringLiteral("moderator.json"), "{ \"m\" : 1 }");
        writeFile(QStringLiteral("report.cfg"), "report");
    }

    // A new server per test, so m_server->requests() counts only this test's traffic.
    void init()
    {
        m_server = std::make_unique<ScriptedHttpsServer>();
        QVERIFY(m_server->start(m_certificate.certFile(), m_certificate.keyFile()));
        // Scripts the server to answer every request with status 200, which the builders test
        // expects as the only finished status.
        m_server->setScript({ScriptedHttpsServer::Behaviour::Reply, 200, "ok", 0, 1});
    }

    void cleanup() { m_server.reset(); }

    // Shuts the curl manager down once, after every test has finished with it.
    void cleanupTestCase() { CurlReqManager::shutdown(); }

    void builders_data()
    {
        // Each row holds the builder to call and what must reach the server; path is relative to
        // the base URL, and an empty body means no body is sent.
        QTest::addColumn<Builder>("builder");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<int>("contentKind");
        QTest::addColumn<int>("accessKind");
        QTest::addColumn<QByteArray>("body");

        const QByteArray none;
        // Adds one row; the strings are turned into QByteArray so they compare directly with the
        // server's captured method and path.
        auto row = [](const char *name, Builder builder, int code, const char *method, const char *path,
                      int kind, int access, const QByteArray &body) {
            QTest::newRow(name) << builder << code << QByteArray(method) << QByteArray(path) << kind << access
                                << body;
        };
        const int json = RESTfulOpt::ContentJson;
        const int form = RESTfulOpt::ContentForm;
        const int multi = RESTfulOpt::ContentMultipart;

        // Token commands send an empty JSON-kind GET; the description argument travels in a
        // header, which builders() checks.
        row("getToken", [](RESTfulRequest &r) { return r.getToken(QStringLiteral("my tv")); },
            129, "GET", "/getToken", json, 0, none);
        row("postRevokeToken", [](RESTfulRequest &r) { return r.postRevokeToken(QStringLiteral("t1")); },
            130, "POST", "/revoketoken", form, 1, "token=t1");
        row("getConnectedUsers", [](RESTfulRequest &r) { return r.getConnectedUsers(); },
            131, "GET", "/Operations/ConnectedUsers", form, 0, none);
        row("postReboot", [](RESTfulRequest &r) { return r.postReboot(); },
            132, "POST", "/Operations/Reboot", form, 1, none);
        row("postRestart", [](RESTfulRequest &r) { return r.postRestart(); },
            133, "POST", "/Operations/Restart", form, 1, none);
        row("postFirmwareStartUpgrade", [](RESTfulRequest &r) { return r.postFirmwareStartUpgrade(); },
            134, "POST", "/Firmware/StartUpgrade", form, 1, none);
        row("getFirmwareQueryStatus", [](RESTfulRequest &r) { return r.getFirmwareQueryStatus(); },
            135, "GET", "/Firmware/QueryStatus", form, 0, none);
        row("getSlideshowConfig", [](RESTfulRequest &r) { return r.getSlideshowConfig(); },
            136, "GET", "/SlideshowConfig/Retrieve", form, 0, none);
        // Four files go in, but only the last index.xml is converted into the configuration part,
        // and it comes first. The media then follow in the given order, and a/index.xml is not
        // sent at all.
        row("postSlideshowConfig: media in order, last index.xml is the configuration",
            [this](RESTfulRequest &r) {
                return r.postSlideshowConfig({file("a/index.xml"), file("one.png"), file("b/index.xml"),
                                              file("two.mp4")});
            },
            137, "POST", "/SlideshowConfig/Upload", multi, 1,
            multipart(part("slide_show_config", "slide_show_config_data", configOf("b/index.xml"))
                      + part("filedata", "one.png", QByteArray(1300, '1')) + part("filedata", "two.mp4", "2")));
        // With a single index.xml there is one configuration part and no filedata parts.
        row("postSlideshowConfig: only index.xml",
            [this](RESTfulRequest &r) { return r.postSlideshowConfig({file("a/index.xml")}); },
            137, "POST", "/SlideshowConfig/Upload", multi, 1,
            multipart(part("slide_show_config", "slide_show_config_data", configOf("a/index.xml"))));
        row("deleteSlideshowConfig", [](RESTfulRequest &r) { return r.deleteSlideshowConfig(); },
            138, "DELETE", "/SlideshowConfig/Delete", form, 0, none);
        // Both moderator retrieve commands share a path but are tracked under different command
        // codes.
        row("getModeratorConfig", [](RESTfulRequest &r) { return r.getModeratorConfig(); },
            139, "GET", "/ModeratorConfig/Retrieve", json, 0, none);
        row("getModeratorConfigAlt", [](RESTfulRequest &r) { return r.getModeratorConfigAlt(); },
            140, "GET", "/ModeratorConfig/Retrieve", json, 0, none);
        // A raw string upload is sent as one config part with a fixed file name; the file variant
        // below uses the file's own name and contents.
        row("postModeratorConfig", [](RESTfulRequest &r) { return r.postModeratorConfig("cfg"); },
            141, "POST", "/ModeratorConfig/Upload", multi, 1,
            multipart(part("config", "config_data", "cfg")));
        row("postModeratorConfigFile",
            [this](RESTfulRequest &r) { return r.postModeratorConfigFile(file("moderator.json")); },
            141, "POST", "/ModeratorConfig/Upload", multi, 1,
            multipart(part("config", "moderator.json", "{ \"m\" : 1 }")));
        row("deleteModeratorConfig", [](RESTfulRequest &r) { return r.deleteModeratorConfig(); },
            142, "DELETE", "/ModeratorConfig/Delete", form, 1, none);
        // getTimeDate and postTimeDate share code 143 and are told apart by method and access
        // kind; the same pattern repeats for most get/post pairs below.
        row("getTimeDate", [](RESTfulRequest &r) { return r.getTimeDate(); },
            143, "GET", "/Time/Date", form, 0, none);
        // Space and colon are percent-encoded in the form value: "10:00:00" becomes
        // "10%3A00%3A00".
        row("postTimeDate",
            [](RESTfulRequest &r) { return r.postTimeDate(QStringLiteral("2024-05-01 10:00:00")); },
            143, "POST", "/Time/Date", form, 1, "date=2024-05-01%2010%3A00%3A00");
        row("getTimeZone", [](RESTfulRequest &r) { return r.getTimeZone(); },
            144, "GET", "/Time/TimeZone", form, 0, none);
        row("postTimeZone", [](RESTfulRequest &r) { return r.postTimeZone(QStringLiteral("Europe/Oslo")); },
            144, "POST", "/Time/TimeZone", form, 1, "timezone=Europe%2FOslo");
        row("getDeviceLogsList", [](RESTfulRequest &r) { return r.getDeviceLogsList(); },
            145, "GET", "/Device/Logs/List", form, 0, none);
        row("getDeviceLogsDownload",
            [this](RESTfulRequest &r) { return r.getDeviceLogsDownload(QStringLiteral("sys.log"), file("out.log")); },
            146, "GET", "/Device/Logs/Download/?filename=sys.log", form, 0, none);
        // The file name is percent-encoded as a single query value, so "/", "&", "=" and "#"
        // cannot start a new path step, field or fragment.
        row("getDeviceLogsDownload: the file name cannot add query fields or climb",
            [this](RESTfulRequest &r) {
                return r.getDeviceLogsDownload(QStringLiteral("../a b&x=1#f"), file("out.log"));
            },
            146, "GET", "/Device/Logs/Download/?filename=..%2Fa%20b%26x%3D1%23f", form, 0, none);
        row("getPassword", [](RESTfulRequest &r) { return r.getPassword(); },
            147, "GET", "/Password", form, 0, none);
        // The old password comes from the request itself ("pa:ss", set in makeRequest) and is
        // encoded as "pa%3Ass"; the new value fills both new_password and confirm_password.
        row("postPasswordSet: the old password keeps its colon",
            [](RESTfulRequest &r) { return r.postPasswordSet(QStringLiteral("n&w")); },
            148, "POST", "/Password/Set", form, 1,
            "old_password=pa%3Ass&new_password=n%26w&confirm_password=n%26w");
        row("deletePassword", [](RESTfulRequest &r) { return r.deletePassword(); },
            149, "DELETE", "/Password/Remove", form, 1, none);
        // The body is bracketed text rather than key=value pairs, even though the content kind is
        // form; access kind is 0 although it is a POST.
        row("postReportServerSetup IPv4",
            [](RESTfulRequest &r) { return r.postReportServerSetup(QStringLiteral("10.0.0.7"), 8443, 30); },
            151, "POST", "/ReportServer/Setup", form, 0,
            "[{ip: \"10.0.0.7\"},{port: \"8443\"},{period: \"30\"}]");
        // An IPv6 literal is accepted; port -1 and period 0 are written out as given, without any
        // range check.
        row("postReportServerSetup IPv6",
            [](RESTfulRequest &r) { return r.postReportServerSetup(QStringLiteral("fd00::1"), -1, 0); },
            151, "POST", "/ReportServer/Setup", form, 0,
            "[{ip: \"fd00::1\"},{port: \"-1\"},{period: \"0\"}]");
        row("getDeviceId", [](RESTfulRequest &r) { return r.getDeviceId(); },
            152, "GET", "/Deviceinfo/DeviceId", form, 0, none);
        row("getDeviceName", [](RESTfulRequest &r) { return r.getDeviceName(); },
            153, "GET", "/Deviceinfo/DeviceName", form, 0, none);
        // Non-ASCII text is UTF-8 encoded before percent-encoding, so "ü" becomes "%C3%BC", and
        // "/" becomes "%2F".
        row("postDeviceName", [](RESTfulRequest &r) { return r.postDeviceName(QStringLiteral("Hall 2/\u00fc")); },
            153, "POST", "/Deviceinfo/DeviceName", form, 1, "device_name=Hall%202%2F%C3%BC");
        row("getEdition", [](RESTfulRequest &r) { return r.getEdition(); },
            154, "GET", "/Deviceinfo/Edition", form, 0, none);
        row("postEdition education", [](RESTfulRequest &r) { return r.postEdition(true); },
            154, "POST", "/Deviceinfo/Edition", form, 1, "edition=EDU");
        row("postEdition corporate", [](RESTfulRequest &r) { return r.postEdition(false); },
            154, "POST", "/Deviceinfo/Edition", form, 1, "edition=CORP");
        row("getModel", [](RESTfulRequest &r) { return r.getModel(); },
            155, "GET", "/Deviceinfo/Model", form, 0, none);
        row("getAppVersion", [](RESTfulRequest &r) { return r.getAppVersion(); },
            156, "GET", "/Deviceinfo/AppVersion", form, 0, none);
        row("getBuildNumber", [](RESTfulRequest &r) { return r.getBuildNumber(); },
            157, "GET", "/Deviceinfo/BuildNumber", form, 0, none);
        row("getLanguage", [](RESTfulRequest &r) { return r.getLanguage(); },
            158, "GET", "/Deviceinfo/Language", form, 0, none);
        // Index 0 maps to the first language name and 12 to the last one tested here; 13 and -1
        // fall outside the table and give an empty value.
        row("postLanguage 0", [](RESTfulRequest &r) { return r.postLanguage(0); },
            158, "POST", "/Deviceinfo/Language", form, 1, "language=ENGLISH");
        row("postLanguage 12", [](RESTfulRequest &r) { return r.postLanguage(12); },
            158, "POST", "/Deviceinfo/Language", form, 1, "language=DUTCH");
        row("postLanguage 13 has no name", [](RESTfulRequest &r) { return r.postLanguage(13); },
            158, "POST", "/Deviceinfo/Language", form, 1, "language=");
        row("postLanguage -1 has no name", [](RESTfulRequest &r) { return r.postLanguage(-1); },
            158, "POST", "/Deviceinfo/Language", form, 1, "language=");
        row("getHdmi", [](RESTfulRequest &r) { return r.getHdmi(); },
            159, "GET", "/Deviceinfo/Hdmi", form, 0, none);
        row("postHdmi on", [](RESTfulRequest &r) { return r.postHdmi(true); },
            159, "POST", "/Deviceinfo/Hdmi", form, 1, "hdmi_cec=On");
        row("postHdmi off", [](RESTfulRequest &r) { return r.postHdmi(false); },
            159, "POST", "/Deviceinfo/Hdmi", form, 1, "hdmi_cec=Off");
        row("getDisplay", [](RESTfulRequest &r) { return r.getDisplay(); },
            160, "GET", "/Deviceinfo/Display", form, 0, none);
        // Index 7 gives the same value as index 0, so out-of-table display indexes send the auto
        // configuration.
        row("postDisplay 0", [](RESTfulRequest &r) { return r.postDisplay(0); },
            160, "POST", "/Deviceinfo/Display", form, 1, "config=FORMAT_AUTO_CONFIG");
        row("postDisplay 3", [](RESTfulRequest &r) { return r.postDisplay(3); },
            160, "POST", "/Deviceinfo/Display", form, 1, "config=FORMAT_720p");
        row("postDisplay 6", [](RESTfulRequest &r) { return r.postDisplay(6); },
            160, "POST", "/Deviceinfo/Display", form, 1, "config=FORMAT_2160p");
        row("postDisplay 7", [](RESTfulRequest &r) { return r.postDisplay(7); },
            160, "POST", "/Deviceinfo/Display", form, 1, "config=FORMAT_AUTO_CONFIG");
        row("getSupportDisplay", [](RESTfulRequest &r) { return r.getSupportDisplay(); },
            161, "GET", "/Deviceinfo/SupportDisplay", form, 0, none);
        row("getDeviceInfoAll", [](RESTfulRequest &r) { return r.getDeviceInfoAll(); },
            162, "GET", "/Deviceinfo/All", form, 0, none);
        row("getPincode", [](RESTfulRequest &r) { return r.getPincode(); },
            163, "GET", "/Deviceinfo/Pincode", form, 0, none);
        row("postPincode", [](RESTfulRequest &r) { return r.postPincode(true); },
            163, "POST", "/Deviceinfo/Pincode", form, 1, "enable_pin_code=On");
        row("getAirplayPassword", [](RESTfulRequest &r) { return r.getAirplayPassword(); },
            164, "GET", "/Deviceinfo/AirplayPassword", form, 0, none);
        row("postAirplayPassword", [](RESTfulRequest &r) { return r.postAirplayPassword(false); },
            164, "POST", "/Deviceinfo/AirplayPassword", form, 1, "enable_airplay_password=Off");
        row("getDeviceTimezone", [](RESTfulRequest &r) { return r.getDeviceTimezone(); },
            165, "GET", "/Deviceinfo/Timezone", form, 0, none);
        row("postDeviceTimezone", [](RESTfulRequest &r) { return r.postDeviceTimezone(QStringLiteral("UTC+1")); },
            165, "POST", "/Deviceinfo/Timezone", form, 1, "timezone=UTC%2B1");
        row("getNetworkInformation", [](RESTfulRequest &r) { return r.getNetworkInformation(); },
            166, "GET", "/Network/Information", form, 0, none);
        row("getLanMacAddress", [](RESTfulRequest &r) { return r.getLanMacAddress(); },
            167, "GET", "/Network/LAN/MacAddress", form, 0, none);
        row("getLanAddressing", [](RESTfulRequest &r) { return r.getLanAddressing(); },
            168, "GET", "/Network/LAN/Addressing", form, 0, none);
        // Like the report-server setup, these bodies are brace text rather than form fields.
        row("postLanAddressing DHCP", [](RESTfulRequest &r) { return r.postLanAddressing(true); },
            168, "POST", "/Network/LAN/Addressing", form, 1, "{lanSetting: \"DHCP\"}");
        row("postLanAddressing static", [](RESTfulRequest &r) { return r.postLanAddressing(false); },
            168, "POST", "/Network/LAN/Addressing", form, 1, "{lanSetting: \"STATIC\"}");
        row("getLanHostname", [](RESTfulRequest &r) { return r.getLanHostname(); },
            169, "GET", "/Network/LAN/Hostname", form, 0, none);
        row("postLanHostname", [](RESTfulRequest &r) { return r.postLanHostname(QStringLiteral("hall-2")); },
            169, "POST", "/Network/LAN/Hostname", form, 1, "hostName=hall-2");
        row("getLanIpAddress", [](RESTfulRequest &r) { return r.getLanIpAddress(); },
            170, "GET", "/Network/LAN/IpAddress", form, 0, none);
        row("postLanIpAddress", [](RESTfulRequest &r) { return r.postLanIpAddress(QStringLiteral("10.0.0.8")); },
            170, "POST", "/Network/LAN/IpAddress", form, 1, "ipAddress=10.0.0.8");
        row("getLanSubnetMask", [](RESTfulRequest &r) { return r.getLanSubnetMask(); },
            171, "GET", "/Network/LAN/SubnetMask", form, 0, none);
        row("postLanSubnetMask",
            [](RESTfulRequest &r) { return r.postLanSubnetMask(QStringLiteral("255.255.255.0")); },
            171, "POST", "/Network/LAN/SubnetMask", form, 1, "subnetMask=255.255.255.0");
        row("postWirelessTurnOff", [](RESTfulRequest &r) { return r.postWirelessTurnOff(); },
            172, "POST", "/Network/Wireless/TurnOff", form, 1, none);
        // -1 sends no body, 0 sends false and any other value tested (here 2) sends true.
        row("postWifiEnable -1 sends no body", [](RESTfulRequest &r) { return r.postWifiEnable(-1); },
            173, "POST", "/Network/Wireless/WiFi/Enable", form, 1, none);
        row("postWifiEnable 0", [](RESTfulRequest &r) { return r.postWifiEnable(0); },
            173, "POST", "/Network/Wireless/WiFi/Enable", form, 1, "enable_hotspot_fall_back=false");
        row("postWifiEnable 2", [](RESTfulRequest &r) { return r.postWifiEnable(2); },
            173, "POST", "/Network/Wireless/WiFi/Enable", form, 1, "enable_hotspot_fall_back=true");
        // Empty password and identity are left out of the body, and -1 leaves out the fall-back
        // field.
        row("postWifiConfig with only the SSID",
            [](RESTfulRequest &r) { return r.postWifiConfig(QStringLiteral("lab"), QString(), QString(), -1); },
            174, "POST", "/Network/Wireless/WiFi/Config", form, 1, "ssid=lab");
        row("postWifiConfig with every item",
            [](RESTfulRequest &r) {
                return r.postWifiConfig(QStringLiteral("lab"), QStringLiteral("pw"), QStringLiteral("me"), 0);
            },
            174, "POST", "/Network/Wireless/WiFi/Config", form, 1,
            "ssid=lab&password=pw&identity=me&enable_hotspot_fall_back=false");
        // The password is encoded as one value, so "&ssid=x" cannot add a second ssid field.
        row("postWifiConfig: a password cannot add a field",
            [](RESTfulRequest &r) {
                return r.postWifiConfig(QStringLiteral("lab"), QStringLiteral("a&ssid=x"), QString(), 1);
            },
            174, "POST", "/Network/Wireless/WiFi/Config", form, 1,
            "ssid=lab&password=a%26ssid%3Dx&enable_hotspot_fall_back=true");
        row("postHotspotEnable", [](RESTfulRequest &r) { return r.postHotspotEnable(); },
            175, "POST", "/Network/Wireless/Hotspot/Enable", form, 1, none);
        row("postHotspotConfig", [](RESTfulRequest &r) { return r.postHotspotConfig(11, true); },
            176, "POST", "/Network/Wireless/Hotspot/Config", form, 1, "channel=11&enable_lan_bridge=true");
        row("getHotspotSettings", [](RESTfulRequest &r) { return r.getHotspotSettings(); },
            177, "GET", "/Network/Wireless/Hotspot/Settings", form, 0, none);
        row("postReportServerSetupFile",
            [this](RESTfulRequest &r) { return r.postReportServerSetupFile(file("report.cfg")); },
            178, "POST", "/ReportServer/Setup", multi, 1, multipart(part("config", "report.cfg", "report")));
        row("getSleepState", [](RESTfulRequest &r) { return r.getSleepState(); },
            179, "GET", "/IdleMode/GetSleepState", json, 0, none);
        row("postSleepState sleep", [](RESTfulRequest &r) { return r.postSleepState(true); },
            180, "POST", "/IdleMode/SetSleepState", form, 1, "sleep_state=Sleep");
        // Waking is tracked under access kind 2 while sleeping uses 1, although both share code
        // 180.
        row("postSleepState wake", [](RESTfulRequest &r) { return r.postSleepState(false); },
            180, "POST", "/IdleMode/SetSleepState", form, 2, "sleep_state=Wake");
        row("getSleepTimer", [](RESTfulRequest &r) { return r.getSleepTimer(); },
            181, "GET", "/IdleMode/GetSleepTimer", json, 0, none);
        row("postSleepTimer", [](RESTfulRequest &r) { return r.postSleepTimer("{\"mode\":1}"); },
            182, "POST", "/IdleMode/SetSleepTimer", json, 1, "{\"mode\":1}");
        // Enabled sends mode 2 with the delay; disabled sends mode 0 and drops the delay even
        // though 15 is passed.
        row("postSleepTimerMode enabled", [](RESTfulRequest &r) { return r.postSleepTimerMode(true, 15); },
            182, "POST", "/IdleMode/SetSleepTimer", json, 1, "{ \"mode\" : 2, \"suspend_delay_minutes\" : 15 }");
        row("postSleepTimerMode disabled", [](RESTfulRequest &r) { return r.postSleepTimerMode(false, 15); },
            182, "POST", "/IdleMode/SetSleepTimer", json, 1, "{ \"mode\" : 0 }");
    }

    // Each builder on the wire: method, path, Content-Type, body, the
    // headers, and the code and access kind the request is tracked under.
    void builders()
    {
        // The builder must return 0, leave exactly one tracker entry under the row's code and
        // access kind, and produce exactly one finished callback with status 200.
        QFETCH(Builder, builder);
        QFETCH(int, code);
        QFETCH(QByteArray, method);
        QFETCH(QByteArray, path);
        QFETCH(int, contentKind);
        QFETCH(int, accessKind);
        QFETCH(QByteArray, body);

        RESTfulTracker tracker;
        RESTfulRequest request = makeRequest(&tracker);
        Finished finished;
        // The callback is a function pointer plus object pointer; finished must outlive the
        // request, which holds here because both are locals waited on below.
        request.finished = {&memberCallback<&Finished::onFinished>, &finished};
        QCOMPARE(builder(request), 0);
        QCOMPARE(tracker.count(), 1);
        QVERIFY(tracker.exists(code, accessKind));
        QVERIFY(finished.wait());
        QCOMPARE(finished.statuses, QList<int>{200});
        QCOMPARE(finished.code, code);
        QCOMPARE(finished.accessKind, accessKind);
        // The URL the callback sees is the base URL plus the row's path, query included.
        QCOMPARE(finished.url, request.baseUrl + QString::fromLatin1(path));

        QCOMPARE(m_server->requests().size(), 1);
        const ScriptedHttpsServer::Request sent = m_server->requests().first();
        QCOMPARE(sent.method, method);
        // The server sees the full target, because the base URL from makeRequest already carries
        // the /Quenta/v1 prefix.
        QCOMPARE(sent.target, "/Quenta/v1" + path);
        QByteArray sentBody = sent.body;
        const QByteArray contentType = sent.header("Content-Type");
        // Multipart bodies carry a per-request boundary; it is read from Content-Type and replaced
        // with the fixed one, so the row's expected body can match.
        switch (contentKind) {
        case RESTfulOpt::ContentJson:
            QCOMPARE(contentType, QByteArray("application/json"));
            break;
        case RESTfulOpt::ContentForm:
            QCOMPARE(contentType, kForm);
            break;
        default: {
            const QByteArray prefix = "multipart/form-data; boundary=";
            QVERIFY(contentType.startsWith(prefix));
            sentBody.replace(contentType.mid(prefix.size()), kBoundary);
        }
        }
        QCOMPARE(sentBody, body);
        // POST requests carry exactly one Content-Length matching the body, even when the body is
        // empty; GET and DELETE carry none.
        QCOMPARE(sent.headerValues("Content-Length"),
                 method == "POST" ? QList<QByteArray>{QByteArray::number(sent.body.size())} : QList<QByteArray>());

        // Basic authorization joins user and password with a colon and keeps the password's own
        // colon: "user:pa:ss".
        QCOMPARE(sent.header("Authorization"), "Basic " + QByteArray("user:pa:ss").toBase64());
        // Only the two token commands send the password in an auth header; every other command
        // sends the token header instead, and never both.
        if (code == RESTfulOpt::OptGetToken || code == RESTfulOpt::OptPostRevokeToken) {
            QCOMPARE(sent.header("auth"), QByteArray("pa:ss"));
            QVERIFY(sent.headerValues("token").isEmpty());
        } else {
            QCOMPARE(sent.header("token"), QByteArray("tok"));
            QVERIFY(sent.headerValues("auth").isEmpty());
        }
        if (code == RESTfulOpt::OptGetToken)
            QCOMPARE(sent.header("description"), QByteArray("description=my%20tv"));
    }

    // Stale access kind and content are loaded first to show that a refused call still clears them
    // while setting the command code.
    void emptySlideshowListSendsNothing()
    {
        RESTfulTracker tracker;
        RESTfulRequest request = makeRequest(&tracker);
        request.accessKind = 1;
        request.content = {"left over", {file("one.png")}};
        // An empty file list is refused with -1 and nothing is sent.
        QCOMPARE(request.postSlideshowConfig({}), -1);
        QCOMPARE(request.commandCode, int(RESTfulOpt::OptPostSlideshowConfig));
        QCOMPARE(request.accessKind, quint8(0));
        QVERIFY(request.content.files.isEmpty());
        QVERIFY(request.content.body.isEmpty());
        QVERIFY(!tracker.exists(RESTfulOpt::OptPostSlideshowConfig, -1));
        // The barrier is one more request waited for to its end; a server count of exactly one
        // means only the barrier's request arrived.
        barrier();
        QCOMPARE(m_server->requests().size(), 1);
    }

    // A slideshow whose index.xml cannot be converted still uploads its media.
    void unconvertibleIndexSendsMediaOnly()
    {
        // An unclosed root element, so the XML-to-JSON conversion yields no configuration.
        writeFile(QStringLiteral("bad/index.xml"), "<show>");
        // No tracker is passed; the builder still sends and reports through the callback.
        RESTfulRequest request = makeRequest(nullptr);
        Finished finished;
        request.finished = {&memberCallback<&Finished::onFinished>, &finished};
        QCOMPARE(request.postSlideshowConfig({file("bad/index.xml"), file("two.mp4")}), 0);
        QVERIFY(finished.wait());
        const ScriptedHttpsServer::Request sent = m_server->requests().value(0);
        QByteArray body = sent.body;
        // The boundary is the text after the last '=' in Content-Type; it is swapped for the fixed
        // one before comparing.
        body.replace(sent.header("Content-Type").split('=').last(), kBoundary);
        QCOMPARE(body, multipart(part("filedata", "two.mp4", "2")));
    }

    // Each row is an address the report-server builder must refuse: only plain IPv4 and unscoped
    // IPv6 literals are accepted, as the builders rows show.
    void badReportServerAddressSendsNothing_data()
    {
        QTest::addColumn<QString>("ip");
        QTest::newRow("quote breaks out of the text") << QStringLiteral("1.2.3.4\"},{ip: \"5.6.7.8");
        QTest::newRow("host name") << QStringLiteral("report.example");
        QTest::newRow("empty") << QString();
        QTest::newRow("IPv6 scope") << QStringLiteral("fe80::1%eth0");
        QTest::newRow("out of range") << QStringLiteral("300.1.1.1");
    }

    void badReportServerAddressSendsNothing()
    {
        QFETCH(QString, ip);
        RESTfulTracker tracker;
        RESTfulRequest request = makeRequest(&tracker);
        // A refused address returns -1 but still sets the command code, and leaves the body empty
        // and the tracker untouched.
        QCOMPARE(request.postReportServerSetup(ip, 80, 10), -1);
        QCOMPARE(request.commandCode, 151);
        QVERIFY(request.content.body.isEmpty());
        QCOMPARE(tracker.count(), 0);
        barrier();
        QCOMPARE(m_server->requests().size(), 1);
    }

    // The request API takes file lists only for the slideshow, moderator and
    // report-server uploads, so the password file is refused.
    void passwordFileIsRefused()
    {
        RESTfulTracker tracker;
        RESTfulRequest request = makeRequest(&tracker);
        // The builder fills method, content kind and URL, then returns -1 without tracking or
        // sending.
        QCOMPARE(request.postPasswordFile(file("report.cfg")), -1);
        QCOMPARE(request.commandCode, 150);
        QCOMPARE(request.method, quint8(RESTfulOpt::MethodPost));
        QCOMPARE(request.contentKind, int(RESTfulOpt::ContentMultipart));
        QCOMPARE(request.url, request.baseUrl + QStringLiteral("/Password"));
        QCOMPARE(tracker.count(), 0);
        barrier();
        QCOMPARE(m_server->requests().size(), 1);
    }

    // Without a handler a builder fills the command and sends nothing; the
    // request's own settings survive any number of commands.
    void withoutHandlerNothingIsSent()
    {
        // Built without an API or tracker, so builders only fill the request's fields; the host
        // alone gives the base URL with port 9443 and the /Quenta/v1 prefix.
        RESTfulRequest request(QStringLiteral("10.1.2.3"), QStringLiteral("u"), QStringLiteral("p"),
                               QStringLiteral("tok"));
        request.timeout = 500;
        QCOMPARE(request.postWifiConfig(QStringLiteral("lab"), QStringLiteral("pw"), QString(), 1), 0);
        QCOMPARE(request.commandCode, 174);
        QCOMPARE(request.accessKind, quint8(1));
        QCOMPARE(request.method, quint8(RESTfulOpt::MethodPost));
        QCOMPARE(request.content.body, QByteArray("ssid=lab&password=pw&enable_hotspot_fall_back=true"));
        QCOMPARE(request.url, QStringLiteral("https://10.1.2.3:9443/Quenta/v1/Network/Wireless/WiFi/Config"));

        // A second command overwrites every per-command field: the form body from the Wi-Fi call
        // is cleared, and method, access kind and content kind are reset.
        QCOMPARE(request.getSleepState(), 0);
        QCOMPARE(request.commandCode, 179);
        QCOMPARE(request.accessKind, quint8(0));
        QCOMPARE(request.contentKind, int(RESTfulOpt::ContentJson));
        QCOMPARE(request.method, quint8(RESTfulOpt::MethodGet));
        QVERIFY(request.content.body.isEmpty());
        QCOMPARE(request.url, QStringLiteral("https://10.1.2.3:9443/Quenta/v1/IdleMode/GetSleepState"));
        // Base URL, credentials, token and timeout set before the first command are unchanged
        // after both.
        QCOMPARE(request.baseUrl, QStringLiteral("https://10.1.2.3:9443/Quenta/v1"));
        QCOMPARE(request.authorization, QStringLiteral("u:p"));
        QCOMPARE(request.token, QStringLiteral("tok"));
        QCOMPARE(request.timeout, 500);
        QCOMPARE(m_server->requests().size(), 0);
    }

    // Unreserved characters such as "-", "_", ".", and "~" pass through. "=", "&" and "+" are
    // encoded in both key and value, and CR, LF and non-ASCII become UTF-8 percent escapes.
    void keyValueParam_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QByteArray>("item");
        QTest::newRow("plain") << "ssid" << "lab-1_x.y~z" << QByteArray("ssid=lab-1_x.y~z");
        QTest::newRow("empty value") << "language" << "" << QByteArray("language=");
        QTest::newRow("separators") << "a=b" << "c&d=e+f" << QByteArray("a%3Db=c%26d%3De%2Bf");
        QTest::newRow("line breaks and non-ASCII") << "k" << "x\r\n\u00e9" << QByteArray("k=x%0D%0A%C3%A9");
    }

    void keyValueParam()
    {
        QFETCH(QString, key);
        QFETCH(QString, value);
        QFETCH(QByteArray, item);
        QCOMPARE(makeKeyValueParam(key, value), item);
    }

private:
    // Every request uses the same credentials, whose password contains a colon to exercise
    // encoding. The empty host is replaced by a base URL on the current server's port, so m_server
    // must already be started.
    RESTfulRequest makeRequest(RESTfulTracker *tracker)
    {
        RESTfulRequest request(QString(), QStringLiteral("user"), QStringLiteral("pa:ss"), QStringLiteral("tok"),
                               m_api, tracker);
        request.baseUrl = QStringLiteral("https://127.0.0.1:%1/Quenta/v1").arg(m_server->serverPort());
        return request;
    }

    // Resolves a name relative to the shared temporary directory; the file need not exist, as with
    // out.log.
    QFileInfo file(const QString &name) const { return QFileInfo(m_dir.filePath(name)); }

    // Converts a slideshow index.xml with the same function the builder uses, giving the expected
    // configuration part. An empty result aborts the whole run, because it is called while the
    // data table is being built.
    QByteArray configOf(const QString &name) const
    {
        const QByteArray config = SlideShowConfig::_slideShowXmlToJson(file(name));
        if (config.isEmpty())
            qFatal("no configuration from %s", qPrintable(name));
        return config;
    }

    // Writes a test file under the temporary directory.
    void writeFile(const QString &name, const QByteArray &data) { writeTestFile(m_dir, name, data); }

    // One more command, waited for to its end.
    void barrier()
    {
        // Sends without a tracker so the barrier leaves no entry in the caller's tracker.
        RESTfulRequest request = makeRequest(nullptr);
        Finished finished;
        request.finished = {&memberCallback<&Finished::onFinished>, &finished};
        QCOMPARE(request.getPincode(), 0);
        QVERIFY(finished.wait());
    }

    // Holds the certificate and all test files for the whole run.
    QTemporaryDir m_dir;
    TestCertificate m_certificate;
    // The API singleton fetched once in initTestCase and passed to every request that should
    // actually be sent.
    RESTfulAPI *m_api = nullptr;
    std::unique_ptr<ScriptedHttpsServer> m_server;
};

QTEST_GUILESS_MAIN(TestDeviceCommands)
#include "tst_devicecommands.moc"
