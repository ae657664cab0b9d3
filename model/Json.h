#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

// A small, lenient JSON reader and a writer with fixed spacing over QVariant.
//
// Reading: objects become QVariantMap, arrays QVariantList, strings QString,
// numbers with "." double, other numbers int / long long / unsigned int /
// unsigned long long (or the digits as text when they fit none), true/false
// bool, null the invalid variant. Commas are optional and whatever follows
// the first value is ignored.
//
// Writing: "{ ", " : ", ", ", " }", "[ ", " ]", no line breaks, UTF-8.

// A null text gives the null variant with success; nesting deeper than
// kJsonMaxDepth arrays and objects fails.
QVariant jsonParse(const QString &json, bool &success);
QVariant jsonParse(const QString &json);

// On failure `success` is false and the result is the null byte string.
QByteArray jsonSerialize(const QVariant &data, bool &success);
QByteArray jsonSerialize(const QVariant &data);

// jsonSerialize as text.
QString jsonSerializeStr(const QVariant &data, bool &success);
QString jsonSerializeStr(const QVariant &data);

// Patterns the writer formats date-times and dates with; when empty (the
// default) Qt::TextDate is used.
void jsonSetDateTimePattern(const QString &pattern);
void jsonSetDatePattern(const QString &pattern);
QString jsonDateTimePattern();
QString jsonDatePattern();

constexpr int kJsonMaxDepth = 256;
