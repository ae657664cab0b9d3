/*
 * Serves the record a client reads before it logs in: service answers 501 to anything but GET and
 * otherwise writes what serverInfo returns. makeServerInfo builds that record from the
 * configuration, and serverInfo caches it, so configuration changes made after the first request
 * never reach it in this process.
 */
#include "server/api/LoginInfoEndpoint.h"

#include "server/AccessPolicy.h"
#include "server/api/EndpointContext.h"
#include "server/api/MySystemInfo.h"
#include "server/api/RequestCodec.h"

#include "common/ConfigHandler.h"

namespace {
ServerInfoParam makeServerInfo()
{
    ConfigHandler *config = ConfigHandler::instance();
    ServerInfoParam info;
    // Only the exact text "True" turns directory logins on; "true" or "1" count as off.
    const bool enableAdCert = config->value(ConfigHandlerKey::EnableAdCert, QStringLiteral("False"))
                              == QLatin1String("True");
    QString roleMap = config->value(ConfigHandlerKey::RoleMap);
    // An empty role map is replaced by the default access policy, which is also written back, so
    // the configuration holds it from then on.
    if (roleMap.isEmpty()) {
        roleMap = defaultAccessPolicy();
        config->setValue(ConfigHandlerKey::RoleMap, roleMap);
    }
    info.setValue(ServerInfoParam::e_ServerInfo,
                  __RequestMapper::MySystemInfo::instance().toString(true));
    info.setValue(ServerInfoParam::e_EnableAdCert,
                  enableAdCert ? QStringLiteral("True") : QStringLiteral("False"));
    // The directory server fields are sent only while directory logins are on.
    if (enableAdCert) {
        info.setValue(ServerInfoParam::e_AdServerPort,
                      config->value(ConfigHandlerKey::AdServerPort, QStringLiteral("389")));
        info.setValue(ServerInfoParam::e_AdServerUrl, config->value(ConfigHandlerKey::AdServerUrl));
        info.setValue(ServerInfoParam::e_AdServerQueryBase,
                      config->value(ConfigHandlerKey::AdServerQueryBase));
        info.setValue(ServerInfoParam::e_EnableAdAutoLogin,
                      config->value(ConfigHandlerKey::EnableAdAutoLogin, QStringLiteral("False")));
    }
    info.setValue(ServerInfoParam::e_RoleMap, roleMap);
    return info;
}
}

void LoginInfoEndpoint::service(const EndpointContext &context, HttpResponse &response)
{
    if (context.request.method != DecodedRequest::e_GET) {
        RequestCodec::setResponseStatus(response, 501);
        return;
    }
    ServerInfoParam info = serverInfo();
    RequestCodec::writeResponseData(response, info.toString(true).toUtf8(),
                                    DecodedRequest::e_octetStream,
                                    context.request.acceptedEncodings);
}

ServerInfoParam LoginInfoEndpoint::serverInfo()
{
    // A function-local static is made exactly once, also when the first
    // requests arrive on several threads at the same time.
    static const ServerInfoParam info = makeServerInfo();
    return info;
}
