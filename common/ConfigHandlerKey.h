#pragma once

// The numbered configuration keys. The number is a key's identity in every
// program; ConfigHandler maps it to its name and ini group.
class ConfigHandlerKey
{
public:
    enum Key {
        LanguageID = 0,
        EnableAdCert = 1,
        AdServerPort = 2,
        AdServerUrl = 3,
        AdServerQueryBase = 4,
        EnableAdAutoLogin = 5,
        RoleMap = 6,
        port = 7,
        minThreads = 8,
        maxThreads = 9,
        cleanupInterval = 10,
        readTimeout = 11,
        sslKeyFile = 12,
        sslCertFile = 13,
        maxRequestSize = 14,
        maxMultiPartSize = 15,
        DaemonExecutionEnable = 16,
        DaemonStartType = 17,
        DaemonHost = 18,
        DaemonPort = 19,
        DaemonKeepAliveInterval = 20,
        DaemonClientSessionExpireInterval = 21,
        KeyCount = 22
    };

    enum Group { General = 0, Listener = 1, Daemon = 2 };

    ConfigHandlerKey() = delete;
};
