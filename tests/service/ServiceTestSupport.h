#pragma once

#include "tests/support/TestCertificate.h"

#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <curl/curl.h>

#include <algorithm>

// What the service tests share: the test programs next to the test, a
// throw-away certificate, a GET over HTTPS, and a public ini.
namespace ServiceTestSupport {

// The program `name` built next to the test.
inline QString testProgram(const char *name)
{
    return QCoreApplication::applicationDirPath() + QLatin1Char('/') + QLatin1String(name);
}

inline QString testProgramPath()
{
    return testProgram("service_testprogram");
}

// The variables prepareListener sets, which a back end must hand down to
// the test program it starts (a service gets none of its starter's own).
inline const QStringList listenerVariables {QStringLiteral("PYLO_TEST_PORT"),
                                            QStringLiteral("PYLO_TEST_CERT"),
                                            QStringLiteral("PYLO_TEST_KEY")};

// Generates the certificate in `dir` and points the test program's
// listener at it and at `port`, through this process's environment (which
// the children inherit).
inline bool prepareListener(const QTemporaryDir &dir, quint16 port, TestCertificate &certificate)
{
    if (!certificate.generate(dir.path()))
        return false;
    qputenv("PYLO_TEST_PORT", QByteArray::number(port));
    qputenv("PYLO_TEST_CERT", QFile::encodeName(certificate.certFile()));
    qputenv("PYLO_TEST_KEY", QFile::encodeName(certificate.keyFile()));
    return true;
}

inline size_t collect(char *data, size_t size, size_t count, void *body)
{
    static_cast<QByteArray *>(body)->append(data, int(size * count));
    return size * count;
}

// The body of GET https://127.0.0.1:<port>/, the certificate checked
// against `caFile`; a null array when the request failed.
inline QByteArray httpsGet(quint16 port, const QString &caFile)
{
    const QByteArray url = "https://127.0.0.1:" + QByteArray::number(port) + "/";
    const QByteArray ca = QFile::encodeName(caFile);
    QByteArray body("");
    CURL *curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.constData());
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    const CURLcode result = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);
    return result == CURLE_OK && status == 200 ? body : QByteArray();
}

inline QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

inline bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

// A public ini listening on `port`, with the secrets a copy into the system
// scope needs (the salt "abcdefghi"), then `extra`.
inline QByteArray publicIni(int port = 8123, const QByteArray &extra = QByteArray())
{
    return "[listener]\nport=" + QByteArray::number(port)
           + "\n[System]\nPrivateUserPassword=Aaaaaaaaaaaaaaaaaaaaaaa1\n"
             "DirectoryUserPassword=Bbbbbbbbbbbbbbbbbbbbbbb2\nCredentialSalt=abcdefghi\n"
           + extra;
}

// Whether `output` holds, as it stands, a control or format character
// other than a line end: what another account wrote must reach root's
// terminal escaped.
inline bool holdsRawControl(const QByteArray &output)
{
    const QString text = QString::fromUtf8(output);
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        return c != QLatin1Char('\n')
               && (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format);
    });
}

}
