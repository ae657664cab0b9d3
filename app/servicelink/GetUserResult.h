#pragma once

#include "app/servicelink/ReadResult.h"

namespace __SequentialStorageAccessHelper {

// A queued read of one user's record.
class GetUserResult : public ReadResult
{
public:
    explicit GetUserResult(const QString &hints);
};

}
