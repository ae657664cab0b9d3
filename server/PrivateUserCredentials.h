#pragma once

#include "model/UserData.h"

// The login of the built-in private user: its name and the configured
// private-user password, the same value with which the storage creates it.
UserCredentialPair PrivateUserCredentials();
