#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// A file system that a child of this test serves at a folder: one file,
// "file", a page long, whose inode number is chosen to be another file's.
// Once told to stall a kind of request (a stat, a write), it answers none
// of that kind until it is released or this goes (20 s at the most), as a
// hostile server may never answer; it tells heldRequests() of each request
// it holds. Every account may use it.
class StallingFileSystem
{
public:
    StallingFileSystem(const QString &folder, ino_t inode)
    {
        m_fuse = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        const QByteArray options =
            "fd=" + QByteArray::number(m_fuse) + ",rootmode=40000,user_id=0,group_id=0,allow_other";
        int control[2];
        int held[2];
        if (m_fuse < 0 || ::pipe2(control, O_CLOEXEC) != 0)
            return;
        if (::pipe2(held, O_CLOEXEC) != 0) {
            ::close(control[0]);
            ::close(control[1]);
            return;
        }
        m_mounted = ::mount("pylotest", QFile::encodeName(folder).constData(), "fuse",
                            MS_NOSUID | MS_NODEV, options.constData())
                    == 0;
        m_folder = QFile::encodeName(folder);
        m_server = m_mounted ? ::fork() : -1;
        if (m_server == 0) {
            ::close(control[1]);
            ::close(held[0]);
            serve(m_fuse, control[0], held[1], inode);
        }
        ::close(control[0]);
        ::close(held[1]);
        m_control = control[1];
        m_held = held[0];
    }

    ~StallingFileSystem()
    {
        release();
        ::close(m_held);
        if (m_mounted)
            ::umount2(m_folder.constData(), MNT_DETACH);
        if (m_server > 0) {
            ::kill(m_server, SIGKILL);
            ::waitpid(m_server, nullptr, 0);
        }
        ::close(m_fuse);
    }

    StallingFileSystem(const StallingFileSystem &) = delete;
    StallingFileSystem &operator=(const StallingFileSystem &) = delete;

    bool serving() const { return m_server > 0; }
    // From now on no request of this kind (FUSE_GETATTR, FUSE_WRITE) is
    // answered.
    void stall(uint32_t opcode)
    {
        [[maybe_unused]] const ssize_t written = ::write(m_control, &opcode, sizeof opcode);
    }
    // The requests held are answered, and every later one.
    void release()
    {
        if (m_control < 0)
            return;
        const uint32_t none = 0;
        [[maybe_unused]] const ssize_t written = ::write(m_control, &none, sizeof none);
        ::close(m_control);
        m_control = -1;
    }
    // A byte comes here for each request held.
    int heldRequests() const { return m_held; }

private:
    // A request, as much of it as its answer needs.
    struct Request
    {
        fuse_in_header header;
        uint32_t size;
    };

    // Only async-signal-safe calls.
    [[noreturn]] static void serve(int fuse, int control, int told, ino_t inode)
    {
        static char request[64 * 1024];
        Request held[16];
        int heldCount = 0;
        uint32_t stalled = 0;
        for (;;) {
            pollfd waits[] = {{fuse, POLLIN, 0}, {control, POLLIN, 0}};
            const int ready = ::poll(waits, 2, stalled != 0 ? 20000 : -1);
            uint32_t opcode = 0;
            if (ready == 0
                || (waits[1].revents != 0
                    && (::read(control, &opcode, sizeof opcode) != sizeof opcode || opcode == 0))) {
                // Time is up or this test is done with it.
                stalled = 0;
                for (int i = 0; i < heldCount; ++i)
                    answer(fuse, held[i], inode);
                heldCount = 0;
                waits[1].fd = -1;
                control = -1;
            }
            stalled = opcode != 0 ? opcode : stalled;
            if (waits[0].revents == 0)
                continue;
            const ssize_t got = ::read(fuse, request, sizeof request);
            if (got < ssize_t(sizeof(fuse_in_header)))
                ::_exit(0);
            Request read = {};
            std::copy_n(request, sizeof read.header, reinterpret_cast<char *>(&read.header));
            // A read's and a write's size come first after the node's handle and offset.
            if (read.header.opcode == FUSE_READ || read.header.opcode == FUSE_WRITE)
                std::copy_n(request + sizeof read.header + 2 * sizeof(uint64_t), sizeof read.size,
                            reinterpret_cast<char *>(&read.size));
            if (read.header.opcode != stalled || heldCount == 16) {
                answer(fuse, read, inode);
                continue;
            }
            held[heldCount++] = read;
            [[maybe_unused]] const ssize_t written = ::write(told, "h", 1);
        }
    }

    static void answer(int fuse, const Request &request, ino_t inode)
    {
        const fuse_in_header &header = request.header;
        switch (header.opcode) {
        case FUSE_INIT: {
            fuse_init_out init = {};
            init.major = FUSE_KERNEL_VERSION;
            init.minor = FUSE_KERNEL_MINOR_VERSION;
            init.max_write = 4096;
            reply(fuse, header.unique, 0, &init, sizeof init);
            break;
        }
        case FUSE_LOOKUP: {
            fuse_entry_out entry = {};
            entry.nodeid = 2;
            entry.generation = 1;
            fill(entry.attr, inode);
            reply(fuse, header.unique, 0, &entry, sizeof entry);
            break;
        }
        case FUSE_GETATTR: {
            fuse_attr_out status = {};
            fill(status.attr, inode);
            reply(fuse, header.unique, 0, &status, sizeof status);
            break;
        }
        case FUSE_READ: {
            static const char zeros[kSize] = {};
            reply(fuse, header.unique, 0, zeros, std::min<size_t>(request.size, kSize));
            break;
        }
        case FUSE_WRITE: {
            fuse_write_out written = {};
            written.size = request.size;
            reply(fuse, header.unique, 0, &written, sizeof written);
            break;
        }
        case FUSE_OPEN: {
            fuse_open_out open = {};
            open.fh = 1;
            reply(fuse, header.unique, 0, &open, sizeof open);
            break;
        }
        case FUSE_FLUSH:
        case FUSE_FSYNC:
        case FUSE_RELEASE:
            reply(fuse, header.unique, 0, nullptr, 0);
            break;
        case FUSE_FORGET:
        case FUSE_BATCH_FORGET:
        case FUSE_INTERRUPT:
            break;
        default:
            reply(fuse, header.unique, -ENOSYS, nullptr, 0);
        }
    }

    // The file's status.
    static void fill(fuse_attr &attr, ino_t inode)
    {
        attr.ino = inode;
        attr.size = kSize;
        attr.mode = S_IFREG | 0644;
        attr.nlink = 1;
        attr.blksize = 4096;
    }

    static void reply(int fuse, uint64_t unique, int error, const void *body, size_t size)
    {
        char out[sizeof(fuse_out_header) + kSize];
        fuse_out_header header = {};
        header.len = uint32_t(sizeof header + size);
        header.error = error;
        header.unique = unique;
        std::copy_n(reinterpret_cast<const char *>(&header), sizeof header, out);
        if (body)
            std::copy_n(static_cast<const char *>(body), size, out + sizeof header);
        [[maybe_unused]] const ssize_t written = ::write(fuse, out, header.len);
    }

    static constexpr size_t kSize = 4096;

    int m_fuse = -1;
    int m_control = -1;
    int m_held = -1;
    bool m_mounted = false;
    pid_t m_server = -1;
    QByteArray m_folder;
};
