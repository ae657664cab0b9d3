/*
 * Builds one percent-encoded key=value pair for a form body.
 */
#include "restclient/KeyValueParam.h"

#include <QUrl>

QByteArray makeKeyValueParam(const QString &key, const QString &value)
{
    return QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
}
