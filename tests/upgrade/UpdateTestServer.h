#pragma once

#include "tests/support/TestCertificate.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslSocket>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>

#include <QFile>

// A small HTTPS server on 127.0.0.1 standing in for the update server. Each
// path (with its query) gets a canned answer; unknown paths get 404. Its
// meta-object code is in the upgrade_updatetestserver library.
struct UpdateTestAnswer
{
    enum Mode {
        Complete,
        // Sends the headers and the first half of the body, then nothing.
        HalfThenStall,
        // Sends the headers and the first half of the body, then closes.
        HalfThenClose,
        // Reads the request and never answers.
        Stall,
    };

    int status = 200;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;
    Mode mode = Complete;
};

class UpdateTestServer : public QTcpServer
{
    Q_OBJECT

public:
    // Generates a throw-away certificate for localhost / 127.0.0.1 and
    // listens on a free loopback port.
    bool start()
    {
        TestCertificate certificate;
        if (!m_dir.isValid() || !certificate.generate(m_dir.path()))
            return false;
        QFile certFile(certificate.certFile());
        QFile keyFile(certificate.keyFile());
        if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
            return false;
        m_certificate = QSslCertificate(&certFile, QSsl::Pem);
        m_key = QSslKey(&keyFile, QSsl::Ec, QSsl::Pem);
        return !m_certificate.isNull() && !m_key.isNull()
            && listen(QHostAddress::LocalHost, 0);
    }

    QString base(const QString &host = QStringLiteral("127.0.0.1")) const
    {
        return QStringLiteral("https://%1:%2").arg(host).arg(serverPort());
    }

    // A client configuration that trusts this server's certificate only in
    // addition to the system's authorities.
    QSslConfiguration trustingConfiguration() const
    {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.addCaCertificate(m_certificate);
        return configuration;
    }

    void setAnswer(const QString &pathAndQuery, const UpdateTestAnswer &answer)
    {
        m_answers.insert(pathAndQuery, answer);
    }

    // Every request target seen, in order.
    QStringList requests() const { return m_requests; }
    int handshakes() const { return m_handshakes; }

signals:
    // A request's head has arrived and is in requests().
    void requestReceived();

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setLocalCertificate(m_certificate);
        socket->setPrivateKey(m_key);
        socket->setProtocol(QSsl::TlsV1_2OrLater);
        connect(socket, &QSslSocket::encrypted, this, [this] { ++m_handshakes; });
        connect(socket, &QSslSocket::readyRead, socket, [this, socket] { _read(socket); });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        socket->startServerEncryption();
    }

private:
    void _read(QSslSocket *socket)
    {
        QByteArray buffer = socket->property("request").toByteArray() + socket->readAll();
        socket->setProperty("request", buffer);
        if (!buffer.contains("\r\n\r\n") || socket->property("answered").toBool())
            return;
        socket->setProperty("answered", true);
        const QList<QByteArray> requestLine = buffer.left(buffer.indexOf("\r\n")).split(' ');
        const QString target = requestLine.size() > 1 ? QString::fromUtf8(requestLine.at(1)) : QString();
        m_requests.append(target);
        emit requestReceived();

        UpdateTestAnswer answer;
        answer.status = 404;
        answer = m_answers.value(target, answer);
        if (answer.mode == UpdateTestAnswer::Stall)
            return;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(answer.status) + " Status\r\n";
        head += "Content-Length: " + QByteArray::number(answer.body.size()) + "\r\n";
        head += "Connection: close\r\n";
        for (const auto &header : answer.headers)
            head += header.first + ": " + header.second + "\r\n";
        head += "\r\n";
        if (answer.mode != UpdateTestAnswer::Complete) {
            socket->write(head + answer.body.left(answer.body.size() / 2));
            if (answer.mode == UpdateTestAnswer::HalfThenClose)
                socket->disconnectFromHost();
            return;
        }
        socket->write(head + answer.body);
        socket->disconnectFromHost();
    }

    QTemporaryDir m_dir;
    QSslCertificate m_certificate;
    QSslKey m_key;
    QHash<QString, UpdateTestAnswer> m_answers;
    QStringList m_requests;
    int m_handshakes = 0;
};
