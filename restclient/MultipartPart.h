#pragma once

#include <QByteArray>
#include <QFileInfo>
#include <QString>

// One part of a multipart/form-data body: either in-memory data or a file.
struct MultipartPart
{
    QString name;
    QByteArray data;
    QFileInfo file;
    bool isFile = false;

    static MultipartPart dataPart(const QString &name, const QByteArray &data)
    {
        return {name, data, QFileInfo(), false};
    }
    static MultipartPart filePart(const QString &name, const QFileInfo &file)
    {
        return {name, QByteArray(), file, true};
    }
};
