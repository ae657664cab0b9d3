/*
 * Hands out a body held in memory in chunks, keeping track of how far it has been read.
 */
#include "restclient/ArrayDataReader.h"

#include <cstring>

ArrayDataReader::ArrayDataReader(const QByteArray &body)
    : m_body(body)
{
}

int ArrayDataReader::read(int maxLength, char *buffer)
{
    if (!buffer)
        return -1;
    // A negative length reads nothing. With 10 bytes left and a maxLength of 4, successive calls
    // copy 4, 4, 2, then 0.
    const qint64 count = qMin<qint64>(qMax(maxLength, 0), remaining());
    if (count <= 0)
        return 0;
    std::memcpy(buffer, m_body.constData() + m_position, size_t(count));
    m_position += count;
    return int(count);
}

qint64 ArrayDataReader::size() const
{
    return m_body.size();
}

qint64 ArrayDataReader::remaining() const
{
    return m_body.size() - m_position;
}
