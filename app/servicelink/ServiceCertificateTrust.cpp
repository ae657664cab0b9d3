/*
 * Resolves the certificate that the ini's sslCertFile entry names against the ini's folder and,
 * when that file exists, makes it the REST transport's CA file.
 */
#include "app/servicelink/ServiceCertificateTrust.h"

#include "common/ConfigHandler.h"
#include "restclient/CurlReqManager.h"

#include <QDebug>
#include <QFileInfo>

QString ServiceCertificateTrust::certificatePath()
{
    // Trimmed, so a value of only spaces counts as none.
    const QString name = ConfigHandler::instance()->value(ConfigHandlerKey::sslCertFile).trimmed();
    if (name.isEmpty())
        return QString();
    return QFileInfo(ConfigHandler::iniRelativePath(name)).absoluteFilePath();
}

bool ServiceCertificateTrust::install()
{
    const QString path = certificatePath();
    // Example: sslCertFile names a folder; isFile fails, and the transport's CA setting stays as
    // it was.
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        qWarning() << "ServiceCertificateTrust::install no certificate file" << path;
        return false;
    }
    CurlReqManager::setCaFile(path);
    return true;
}
