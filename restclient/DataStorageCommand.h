#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <QString>

// The command codes of the database service's DataStorage interface and the
// addresses they go to.
namespace DataStorageCommand {

enum Code : int {
    GetLoginInfo = 183,
    PostLogin = 184,
    Manage = 185,
    UserData = 186,
    AccessData = 187,
    UserBasedAccessData = 188,
    DiffDataReset = 189,
    GetDiffData = 190,
    DiffDataGetCountAndKeep = 191,
    DiffDataGetStatusAndKeep = 192,
};

// The service port: the DaemonPort setting (8080 unless configured);
// 0 when the setting is not a port number.
int servicePort();

// "https://" host ":" port "/Quenta/v1/DataStorage/" + path, with "?" and
// the query appended when the query is not empty (cut at its first zero
// byte; characters a URL cannot carry are percent-encoded, "&", "=" and
// existing "%" escapes stay). Empty when host or port make no valid address.
QString url(const QString &host, const QString &path, const QByteArray &query = QByteArray());

// The largest reply body the DataStorage clients take, as received and once
// decoded; a larger one ends its request as failed (-1).
constexpr qint64 kMaxReplyBytes = Q_INT64_C(64) * 1024 * 1024;

// The password sent with the user name "user" before anybody has logged
// in: System/RestDefaultPassword in the settings.
QString defaultPassword();

}
