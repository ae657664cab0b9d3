/*
 * Builds and runs a throw-away slapd directory from files written into one folder. start() makes
 * certificates when TLS is asked for, writes the schema, slapd.conf and LDIF files, loads the
 * entries offline with slapadd, then starts slapd on free loopback ports. Every external program
 * runs through QProcess with a 30 s limit, and failures are kept for errorText(). stop() ends
 * slapd and is called again from the destructor.
 */
#include "tests/support/TestDirectoryServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace {
// Extra schema loaded after core.schema, giving the attribute types and the user and group classes
// that the test entries use.
const char kSchema[] = R"(
attributetype ( 1.3.6.1.4.1.99999.1.1 NAME 'objectGUID'
  EQUALITY octetStringMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.40 SINGLE-VALUE )
attributetype ( 1.3.6.1.4.1.99999.1.2 NAME 'sAMAccountName'
  EQUALITY caseIgnoreMatch SUBSTR caseIgnoreSubstringsMatch
  SYNTAX 1.3.6.1.4.1.1466.115.121.1.15 SINGLE-VALUE )
attributetype ( 1.3.6.1.4.1.99999.1.3 NAME 'memberOf'
  EQUALITY distinguishedNameMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.12 )
objectclass ( 1.3.6.1.4.1.99999.2.1 NAME 'user' SUP top STRUCTURAL
  MUST cn MAY ( sAMAccountName $ distinguishedName $ objectGUID $ memberOf $ userPassword ) )
objectclass ( 1.3.6.1.4.1.99999.2.2 NAME 'group' SUP top STRUCTURAL
  MUST cn MAY ( objectGUID $ sAMAccountName $ member ) )
)";

// core.schema is included from the first folder, and the back_mdb module is loaded from the
// second.
const char kSchemaFolder[] = "/etc/ldap/schema";
const char kModuleFolder[] = "/usr/lib/ldap";
}

TestDirectoryServer::~TestDirectoryServer()
{
    stop();
}

QString TestDirectoryServer::slapdProgram()
{
    const QString path = QStringLiteral("/usr/sbin/slapd");
    return QFileInfo(path).isExecutable() ? path : QString();
}

// Makes a self-signed authority valid for two days, marked CA:TRUE and allowed only to sign
// certificates and CRLs; when error is non-null, a failure puts openssl's standard error into it.
bool TestDirectoryServer::makeAuthority(const QString &dir, const QString &name, QString *error)
{
    QProcess openssl;
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                   QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"),
                   QStringLiteral("-keyout"), dir + QLatin1Char('/') + name + QStringLiteral(".key"),
                   QStringLiteral("-out"), dir + QLatin1Char('/') + name + QStringLiteral(".crt"),
                   QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                   QStringLiteral("/CN=") + name, QStringLiteral("-addext"),
                   QStringLiteral("basicConstraints=critical,CA:TRUE"), QStringLiteral("-addext"),
                   QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")});
    if (!openssl.waitForFinished(30000) || openssl.exitStatus() != QProcess::NormalExit
        || openssl.exitCode() != 0) {
        if (error)
            *error = QString::fromLocal8Bit(openssl.readAllStandardError());
        return false;
    }
    return true;
}

// A crash, a timeout or a nonzero exit stores the program name followed by its standard error and
// standard output in m_error.
bool TestDirectoryServer::_run(const QString &program, const QStringList &arguments, const QByteArray &input)
{
    QProcess process;
    process.start(program, arguments);
    // Closing the channel after writing lets a program that reads standard input see its end.
    if (!input.isEmpty()) {
        process.write(input);
        process.closeWriteChannel();
    }
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit
        || process.exitCode() != 0) {
        m_error = program + QStringLiteral(": ") + QString::fromLocal8Bit(process.readAllStandardError())
                  + QString::fromLocal8Bit(process.readAllStandardOutput());
        return false;
    }
    return true;
}

// Needs m_dir set. Makes ca.crt and ca.key, then a server key and signing request for localhost,
// then signs the request with the authority; the && stops at the first failed step.
bool TestDirectoryServer::_makeServerCertificate()
{
    if (!makeAuthority(m_dir, QStringLiteral("ca"), &m_error))
        return false;
    m_caFile = m_dir + QStringLiteral("/ca.crt");
    QFile extensions(m_dir + QStringLiteral("/server.ext"));
    if (!extensions.open(QIODevice::WriteOnly))
        return false;
    // The subject alternative names reach the signed certificate through -extfile, so they are
    // written to a file first.
    extensions.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n");
    extensions.close();
    const QString openssl = QStringLiteral("openssl");
    return _run(openssl, {QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("ec"),
                          QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:prime256v1"),
                          QStringLiteral("-nodes"), QStringLiteral("-keyout"), m_dir + QStringLiteral("/server.key"),
                          QStringLiteral("-out"), m_dir + QStringLiteral("/server.csr"),
                          QStringLiteral("-subj"), QStringLiteral("/CN=localhost")})
           && _run(openssl, {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                             m_dir + QStringLiteral("/server.csr"), QStringLiteral("-CA"), m_caFile,
                             QStringLiteral("-CAkey"), m_dir + QStringLiteral("/ca.key"),
                             QStringLiteral("-CAcreateserial"), QStringLiteral("-out"),
                             m_dir + QStringLiteral("/server.crt"), QStringLiteral("-days"),
                             QStringLiteral("2"), QStringLiteral("-extfile"), extensions.fileName()});
}

// A write failure returns false and leaves m_error untouched, so start() supplies a general
// message.
bool TestDirectoryServer::_writeConfiguration(bool tls)
{
    QFile schema(m_dir + QStringLiteral("/test.schema"));
    if (!schema.open(QIODevice::WriteOnly) || schema.write(kSchema) < 0)
        return false;
    schema.close();
    QString config;
    config += QStringLiteral("include %1/core.schema\n").arg(QLatin1String(kSchemaFolder));
    config += QStringLiteral("include %1\n").arg(schema.fileName());
    config += QStringLiteral("pidfile %1/slapd.pid\nargsfile %1/slapd.args\n").arg(m_dir);
    config += QStringLiteral("modulepath %1\nmoduleload back_mdb\n").arg(QLatin1String(kModuleFolder));
    // These lines name files that _makeServerCertificate() wrote, so it must run first whenever
    // tls is set.
    if (tls) {
        config += QStringLiteral("TLSCACertificateFile %1/ca.crt\n"
                                 "TLSCertificateFile %1/server.crt\n"
                                 "TLSCertificateKeyFile %1/server.key\n")
                      .arg(m_dir);
    }
    // maxsize caps the mdb map at 10485760 bytes, which is 10 MiB.
    config += QStringLiteral("database mdb\nmaxsize 10485760\n");
    config += QStringLiteral("suffix \"%1\"\n").arg(QLatin1String(kSuffix));
    config += QStringLiteral("rootdn \"cn=admin,%1\"\n").arg(QLatin1String(kSuffix));
    config += QStringLiteral("directory %1/db\n").arg(m_dir);
    // Passwords can be used only for binding by anonymous clients and can be read by no one;
    // everything else is readable by bound users and hidden from anonymous ones.
    config += QStringLiteral("access to attrs=userPassword by anonymous auth by * none\n"
                             "access to * by users read by * none\n");
    QFile file(m_dir + QStringLiteral("/slapd.conf"));
    if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) < 0)
        return false;
    return QDir(m_dir).mkpath(QStringLiteral("db"));
}

bool TestDirectoryServer::start(const QString &dir, const QByteArray &ldif, bool tls)
{
    m_dir = dir;
    if (!QDir().mkpath(dir)) {
        m_error = QStringLiteral("cannot make ") + dir;
        return false;
    }
    const QString slapd = slapdProgram();
    if (slapd.isEmpty()) {
        m_error = QStringLiteral("slapd is not installed");
        return false;
    }
    // The certificates are made before the configuration because slapd.conf names their files; any
    // message already stored, such as openssl's, is kept.
    if ((tls && !_makeServerCertificate()) || !_writeConfiguration(tls)) {
        if (m_error.isEmpty())
            m_error = QStringLiteral("cannot write the directory's files in ") + dir;
        return false;
    }
    const QString config = m_dir + QStringLiteral("/slapd.conf");
    const QString ldifFile = m_dir + QStringLiteral("/entries.ldif");
    QFile entries(ldifFile);
    if (!entries.open(QIODevice::WriteOnly) || entries.write(ldif) < 0)
        return false;
    entries.close();
    // slapadd lives next to slapd.
    const QString slapadd = QFileInfo(slapd).absolutePath() + QStringLiteral("/slapadd");
    // slapadd writes the LDIF entries into the database before slapd opens it.
    if (!_run(slapadd, {QStringLiteral("-f"), config, QStringLiteral("-l"), ldifFile}))
        return false;

    m_port = ChildProcess::freePort();
    QString url = QStringLiteral("ldap://127.0.0.1:%1/").arg(m_port);
    if (tls) {
        m_tlsPort = ChildProcess::freePort();
        url += QStringLiteral(" ldaps://127.0.0.1:%1/").arg(m_tlsPort);
    }
    // Only the plain port is waited for, for up to 15 s.
    if (!m_slapd.start(slapd, {QStringLiteral("-f"), config, QStringLiteral("-h"), url,
                               QStringLiteral("-d"), QStringLiteral("0")})
        || !m_slapd.waitForPort(m_port, 15000)) {
        m_error = QStringLiteral("slapd did not start: ") + QString::fromLocal8Bit(m_slapd.output());
        return false;
    }
    return true;
}

// Does nothing when slapd is not running, so the destructor call after a failed start or an
// earlier stop has no effect.
void TestDirectoryServer::stop()
{
    if (m_slapd.isRunning())
        m_slapd.stop(5000);
}
