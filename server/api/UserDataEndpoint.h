#pragma once

#include "server/api/RequestMapper.h"

class HttpRequest;
class HttpResponse;

// The UserData path: reads one user (RU) or all users (RUALL) and writes
// user records, including the batch that deletes users with all their data.
class UserDataEndpoint
{
public:
    UserDataEndpoint() = delete;

    static void service(const RequestMapper::Decoded &decoded, const HttpRequest &request,
                        HttpResponse &response, qint64 maxBodySize);

private:
    static void _get(const RequestMapper::Decoded &decoded, const HttpRequest &request,
                     HttpResponse &response);
    static void _readOne(const RequestMapper::Decoded &decoded, const DataGetRequest &read,
                         HttpResponse &response);
    static void _readAll(const RequestMapper::Decoded &decoded, const DataFilter &filter,
                         HttpResponse &response);
    static void _post(const RequestMapper::Decoded &decoded, const HttpRequest &request,
                      HttpResponse &response, qint64 maxBodySize);
    static void _deleteUsers(const RequestMapper::Decoded &decoded, const DataSetItemList &items,
                             HttpResponse &response);
    static void _writeUsers(const RequestMapper::Decoded &decoded, const DataSetItemList &items,
                            HttpResponse &response);
};
