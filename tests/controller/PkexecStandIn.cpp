// Stands in for pkexec when a test runs the controller as an ordinary user.
// The test (root) installs it setuid root, executable by that user's group
// only. It appends its command line to $PYLO_PKEXEC_LOG, takes a second as
// an administrator typing a password would, and runs the command as root
// the way pkexec does: no other groups, PKEXEC_UID naming the user, and a
// reset environment that keeps only the variables pointing the test's
// programs at their temporary folders. Like pkexec, it ends with its caller
// while it waits for the approval; the command it runs once approved does
// not.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <string>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

int main(int argc, char *argv[])
{
    if (argc < 2)
        return 127;
    const uid_t caller = ::getuid();
    std::vector<std::string> environment{"PATH=/usr/sbin:/usr/bin:/sbin:/bin",
                                         "PKEXEC_UID=" + std::to_string(caller)};
    for (const char *name : {"SystemRoot", "PYLO_SERVICECTL_STATE", "PYLO_SERVICECTL_ACCOUNT"}) {
        if (const char *value = std::getenv(name))
            environment.push_back(std::string(name) + "=" + value);
    }
    if (const char *log = std::getenv("PYLO_PKEXEC_LOG")) {
        if (FILE *file = std::fopen(log, "a")) {
            for (int i = 1; i < argc; ++i)
                std::fprintf(file, i == 1 ? "%s" : " %s", argv[i]);
            std::fputc('\n', file);
            std::fclose(file);
        }
    }
    const pid_t parent = ::getppid();
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent)
        return 127;
    ::sleep(1);
    if (::prctl(PR_SET_PDEATHSIG, 0) != 0 || ::setgroups(0, nullptr) != 0 || ::setresgid(0, 0, 0) != 0
        || ::setresuid(0, 0, 0) != 0)
        return 127;
    std::vector<char *> envp;
    for (std::string &variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    ::execve(argv[1], argv + 1, envp.data());
    return 127;
}
