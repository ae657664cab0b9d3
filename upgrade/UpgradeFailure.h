#pragma once

#include <QString>

// Why the upgrade worker's last job failed.
struct UpgradeFailure
{
    // For the user: a part of a sentence, without its full stop; empty when
    // the job did not fail.
    QString cause;
    // The update server answered the request that failed (with an error, a
    // refused answer or a stalled transfer); false when it was not reached.
    bool serverAnswered = false;
};
