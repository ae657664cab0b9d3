#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QString>

#include <sys/mount.h>

// A service program (the real one, the start probe) mounted over the idle
// stand-in beside the test (in the test's own mount namespace) while it
// lives: the controller installs the program from its own folder.
class ServiceProgramMount
{
public:
    explicit ServiceProgramMount(const char *program)
        : m_place(QFile::encodeName(QCoreApplication::applicationDirPath() + QStringLiteral("/PyloDBService"))),
          m_mounted(::mount(program, m_place.constData(), nullptr, MS_BIND, nullptr) == 0)
    {
    }
    ~ServiceProgramMount()
    {
        if (m_mounted)
            ::umount2(m_place.constData(), MNT_DETACH);
    }
    ServiceProgramMount(const ServiceProgramMount &) = delete;
    ServiceProgramMount &operator=(const ServiceProgramMount &) = delete;

    bool isMounted() const { return m_mounted; }
    QString program() const { return QFile::decodeName(m_place); }

private:
    QByteArray m_place;
    bool m_mounted;
};
