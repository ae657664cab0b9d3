#pragma once

#include "storageaccess/DataStorageAccess.h"

class RESTfulAccessCtx;

// The storage access over the database service's DataStorage interface:
// operations are queued as on the local storage access, and the context's
// execute sends them (see RESTfulAccessCtx). Main thread only.
class RemoteStorageAccess : public DataStorageAccess
{
public:
    explicit RemoteStorageAccess(const QString &host);
    ~RemoteStorageAccess() override;

    void setHost(const QString &host);
    // Makes `user` (a "User" record with name, credential and the session
    // token in extension1) the session user and sends its credentials and
    // token from now on.
    void setAuthenticateUserData(const pDataObj &user) override;
    // "gzip" for compressed bodies; true when the name is a known encoding.
    bool setDataEncoding(const QString &encoding) override;
    // The server's request size limit (SystemInfo MaxReqSize).
    void setMaxReqSize(int size) override;

    RESTfulAccessCtx *restfulCtx() const;
};
