#pragma once

#include "restclient/MultipartDataReader.h"

#include <QFileInfo>
#include <QList>

// A multipart body made only of file parts that share one form field name.
class MultipartFileReader : public MultipartDataReader
{
public:
    MultipartFileReader(const QList<QFileInfo> &files, const QString &name,
                        const QByteArray &boundary);
};
