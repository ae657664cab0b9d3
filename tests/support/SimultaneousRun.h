#pragma once

#include <QSemaphore>
#include <QThread>

#include <functional>
#include <memory>
#include <vector>

// Runs body(0) .. body(count - 1), each on a thread of its own, released
// together once every thread has started, and returns when all have ended.
inline void runSimultaneously(int count, const std::function<void(int)> &body)
{
    QSemaphore ready;
    QSemaphore go;
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < count; ++i) {
        threads.emplace_back(QThread::create([&ready, &go, &body, i] {
            ready.release();
            go.acquire();
            body(i);
        }));
        threads.back()->start();
    }
    ready.acquire(count);
    go.release(count);
    for (const auto &thread : threads)
        thread->wait();
}
