/*
 * Hands each event text to the callback, when one is set, then emits done.
 */
#include "server/tracking/DataDiffEventWorker.h"

namespace _datadiffhandler {

void DataDiffEventWorker::onEvent(const QString &msg)
{
    if (callback)
        callback(data, msg);
    emit done(msg);
}

}
