#include "app/login/InstalledServiceTarget.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

// Where the installed service's settings are not readable, a listener of
// this account's own on the port tells that the program is pointed at
// another service than the installed one.
class TestInstalledServiceTarget : public QObject
{
    Q_OBJECT

private slots:
    void ownListenerIsFound_data();
    void ownListenerIsFound();
    void portWithoutListenerIsNotOwn();
};

void TestInstalledServiceTarget::ownListenerIsFound_data()
{
    QTest::addColumn<QHostAddress>("address");
    QTest::newRow("IPv4 loopback") << QHostAddress(QHostAddress::LocalHost);
    QTest::newRow("IPv6 loopback") << QHostAddress(QHostAddress::LocalHostIPv6);
    QTest::newRow("any address") << QHostAddress(QHostAddress::Any);
}

void TestInstalledServiceTarget::ownListenerIsFound()
{
    QFETCH(QHostAddress, address);
    QTcpServer server;
    if (!server.listen(address))
        QSKIP(qPrintable(QStringLiteral("No listener on %1 here: %2").arg(address.toString(), server.errorString())));
    const int port = server.serverPort();
    QVERIFY(InstalledServiceTarget::listensAsThisAccount(port));
    server.close();
    QVERIFY(!InstalledServiceTarget::listensAsThisAccount(port));
}

// A connection's own end has a port too, but nothing listens there.
void TestInstalledServiceTarget::portWithoutListenerIsNotOwn()
{
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, server.serverPort());
    QVERIFY(client.waitForConnected(10000));
    QVERIFY(server.waitForNewConnection(10000));
    QVERIFY(!InstalledServiceTarget::listensAsThisAccount(client.localPort()));
}

QTEST_GUILESS_MAIN(TestInstalledServiceTarget)
#include "tst_installedservicetarget.moc"
