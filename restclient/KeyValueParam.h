#pragma once

#include <QByteArray>
#include <QString>

// One item of an application/x-www-form-urlencoded body: key "=" value,
// each percent-encoded as UTF-8, so that a value holding "&" or "=" stays
// one value.
QByteArray makeKeyValueParam(const QString &key, const QString &value);
