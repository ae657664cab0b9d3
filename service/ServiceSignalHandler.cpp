/*
 * Forwards SIGTERM and SIGINT to the event loop through a non-blocking pipe held at file scope.
 * The constructor makes the pipe, watches its read end and installs the handler, which writes one
 * byte per signal; _readPipe drains those bytes and emits signalReceived for each. The destructor
 * restores the default dispositions before closing the pipe, so the handler never writes to a
 * closed descriptor.
 */
#include "service/ServiceSignalHandler.h"

#include <QDebug>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
// The read end stays -1 while no object is active, which is how the constructor refuses a second
// one.
int pipeFds[2] = {-1, -1};
const int handledSignals[] = {SIGTERM, SIGINT};

extern "C" void writeSignalToPipe(int signalNumber)
{
    // The write can change errno, and the code the signal interrupted may still be reading it.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // A full pipe already holds a wake-up; dropping this one loses nothing.
    [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], &byte, 1);
    errno = savedErrno;
}

void setDisposition(void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : handledSignals)
        ::sigaction(signalNumber, &action, nullptr);
}
}

ServiceSignalHandler::ServiceSignalHandler(QObject *parent) : QObject(parent)
{
    if (pipeFds[0] >= 0) {
        qWarning() << "ServiceSignalHandler::ServiceSignalHandler another handler is active";
        return;
    }
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        qWarning() << "ServiceSignalHandler::ServiceSignalHandler no pipe" << errno;
        pipeFds[0] = pipeFds[1] = -1;
        return;
    }
    m_notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ServiceSignalHandler::_readPipe);
    setDisposition(writeSignalToPipe);
}

ServiceSignalHandler::~ServiceSignalHandler()
{
    if (!m_notifier)
        return;
    setDisposition(SIG_DFL);
    delete m_notifier;
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
}

void ServiceSignalHandler::_readPipe()
{
    unsigned char bytes[16];
    ssize_t count;
    // The read end is non-blocking, so this loop ends once the pipe is empty instead of waiting
    // for more.
    while ((count = ::read(pipeFds[0], bytes, sizeof bytes)) > 0) {
        for (ssize_t i = 0; i < count; ++i)
            emit signalReceived(bytes[i]);
    }
}
