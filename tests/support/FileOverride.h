#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

// Root's power to write any file, taken from this process for good: a test
// run as root then meets a file it may not write as any other account
// does. A process without that power keeps what it has.
class FileOverride
{
public:
    static bool dropForGood()
    {
        __user_cap_header_struct header {_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct sets[_LINUX_CAPABILITY_U32S_3] {};
        if (::syscall(SYS_capget, &header, sets) != 0)
            return false;
        const __u32 overrideBit = 1u << CAP_DAC_OVERRIDE;
        sets[0].effective &= ~overrideBit;
        sets[0].permitted &= ~overrideBit;
        sets[0].inheritable &= ~overrideBit;
        return ::syscall(SYS_capset, &header, sets) == 0;
    }
};
