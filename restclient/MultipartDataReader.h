#pragma once

#include "restclient/ArrayDataReader.h"
#include "restclient/CurlDataReader.h"
#include "restclient/MultipartPart.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <memory>
#include <vector>

// Streams a multipart/form-data body: each part's header, its payload in
// chunks, then the closing delimiter. Files are opened at construction and
// read while the body is uploaded, never loaded whole.
class MultipartDataReader : public CurlDataReader
{
public:
    MultipartDataReader(const QList<MultipartPart> &parts, const QByteArray &boundary);
    ~MultipartDataReader() override;

    // False when a file part could not be opened; such a body must not be sent.
    bool isValid() const { return m_valid; }

    int read(int maxLength, char *buffer) override;
    qint64 size() const override { return m_total; }
    qint64 remaining() const override { return m_total - m_position; }
    int overhead() const override { return m_longestHeader + int(m_closing.size()); }

    static QByteArray partHeader(const QByteArray &boundary, const QString &name,
                                 const QString &fileName);
    static QByteArray closingDelimiter(const QByteArray &boundary);

private:
    struct Entry
    {
        std::unique_ptr<ArrayDataReader> data;
        std::unique_ptr<QFile> file;
        QByteArray header;
        qint64 payloadLeft = 0;
        bool headerSent = false;
        bool finished = false;
    };

    bool _addPart(const MultipartPart &part, const QByteArray &boundary);
    int _readPayload(Entry &entry, int maxLength, char *buffer);

    std::vector<Entry> m_entries;
    QByteArray m_closing;
    qint64 m_total = 0;
    qint64 m_position = 0;
    int m_longestHeader = 0;
    bool m_done = false;
    bool m_valid = true;
};
