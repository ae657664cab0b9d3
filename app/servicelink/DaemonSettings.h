#pragma once

#include <QString>

class ConfigHandler;

// The management program's mode record: whether it works against the
// database service (service mode) or runs the server core itself (local
// mode), and where the service is. Read once from the scope's ini on first
// use, which must come after the application object exists; a change of
// the ini takes effect at the next start.
class DaemonSettings
{
public:
    // The process-wide record, read on first call.
    static const DaemonSettings &instance();
    // The record as the given configuration holds it now.
    static DaemonSettings read(const ConfigHandler &config);

    // False only when DaemonExecutionEnable is exactly "False".
    bool enabled = true;
    QString host;
    // 0 when DaemonPort is no number.
    int port = 0;
    // DaemonKeepAliveInterval in milliseconds; 0 when it is no number.
    int keepAliveInterval = 0;
};
