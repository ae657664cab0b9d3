#pragma once

#include <QString>

// The REST client verifies the service's certificate against the
// certificate that the scope's ini names as the listener's (sslCertFile, a
// name relative to the ini's folder): the service is installed with that
// certificate. Peer and host verification stay on.
class ServiceCertificateTrust
{
public:
    ServiceCertificateTrust() = delete;

    // The absolute path of the certificate the ini names; empty when it
    // names none.
    static QString certificatePath();
    // Makes the transport trust that certificate for every following
    // request; false (and nothing changed) when the file is missing.
    static bool install();
};
