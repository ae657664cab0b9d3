#pragma once

#include "restclient/CurlDataReader.h"

#include <QByteArray>

// Serves a body that is held in memory.
class ArrayDataReader : public CurlDataReader
{
public:
    explicit ArrayDataReader(const QByteArray &body);

    int read(int maxLength, char *buffer) override;
    qint64 size() const override;
    qint64 remaining() const override;

private:
    QByteArray m_body;
    qint64 m_position = 0;
};
