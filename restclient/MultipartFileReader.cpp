/*
 * Builds a multipart body from files alone, each becoming a file part under one shared field name,
 * and leaves the streaming to MultipartDataReader.
 */
#include "restclient/MultipartFileReader.h"

namespace {
QList<MultipartPart> fileParts(const QList<QFileInfo> &files, const QString &name)
{
    QList<MultipartPart> parts;
    for (const QFileInfo &file : files)
        parts.append(MultipartPart::filePart(name, file));
    return parts;
}
}

MultipartFileReader::MultipartFileReader(const QList<QFileInfo> &files, const QString &name,
                                         const QByteArray &boundary)
    : MultipartDataReader(fileParts(files, name), boundary)
{
}
