#pragma once

#include <QObject>
#include <QString>

namespace _datadiffhandler {

// The change tracking's event receiver on its worker thread: each event
// text goes to the callback, then done() reports it handled.
class DataDiffEventWorker : public QObject
{
    Q_OBJECT

public:
    using Callback = void (*)(void *data, const QString &msg);

    Callback callback = nullptr;
    void *data = nullptr;

public slots:
    void onEvent(const QString &msg);

signals:
    void done(const QString &msg);
};

}
