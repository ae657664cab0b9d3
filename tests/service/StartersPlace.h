#pragma once

#include <cerrno>
#include <fcntl.h>
#include <linux/keyctl.h>
#include <linux/mempolicy.h>
#include <sched.h>
#include <sys/personality.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

// The timer slack a starter takes on (0.5 s); a service started clean has
// the default, 50 µs.
constexpr unsigned long kStartersTimerSlackNs = 500000000;

// Whether this kernel lets this process use keys and memory policies at all
// (a kernel may be built without them, a container may filter them out).
inline bool keysAvailable()
{
    return ::syscall(SYS_keyctl, KEYCTL_GET_KEYRING_ID, KEY_SPEC_USER_KEYRING, 0) >= 0;
}

inline bool memoryPoliciesAvailable()
{
    int mode = 0;
    return ::syscall(SYS_get_mempolicy, &mode, nullptr, 0, nullptr, 0) == 0;
}

// What a desktop user's process hands on to root's tool through pkexec,
// and more: a session keyring of its own with a key in it, an
// out-of-memory score of 700, one CPU, a timer slack of 0.5 s, memory bound
// to node 0 and address space randomisation off. Runs in the tool's
// process before the tool; only async-signal-safe calls.
inline void takeOnStartersPlace(int cpu, bool keys)
{
    if (keys
        && (::syscall(SYS_keyctl, KEYCTL_JOIN_SESSION_KEYRING, "pylo-starter") < 0
            || ::syscall(SYS_add_key, "user", "pylo-start-probe", "starter's secret", 16,
                         KEY_SPEC_SESSION_KEYRING)
                   < 0))
        ::_exit(124);
    const int oomScore = ::open("/proc/self/oom_score_adj", O_WRONLY | O_CLOEXEC);
    if (oomScore < 0 || ::write(oomScore, "700", 3) != 3)
        ::_exit(125);
    ::close(oomScore);
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    unsigned long firstNode = 1;
    if (::sched_setaffinity(0, sizeof one, &one) != 0
        || ::prctl(PR_SET_TIMERSLACK, kStartersTimerSlackNs) != 0
        || ::personality(PER_LINUX | ADDR_NO_RANDOMIZE) < 0)
        ::_exit(125);
    // Where the kernel has no memory policies, there is none to hand on.
    ::syscall(SYS_set_mempolicy, MPOL_BIND, &firstNode, sizeof firstNode * 8);
}

// Moves the calling process into the cgroup whose cgroup.procs is at
// `procs`; async-signal-safe, for a child before its program runs.
inline void enterCgroup(const char *procs)
{
    const int fd = ::open(procs, O_WRONLY | O_CLOEXEC);
    if (fd < 0 || ::write(fd, "0", 1) != 1)
        ::_exit(125);
    ::close(fd);
}
