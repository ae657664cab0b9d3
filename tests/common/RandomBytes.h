#pragma once

#include <QByteArray>
#include <QRandomGenerator>

// Test input drawn from a seeded generator, so that a failure repeats.
inline QByteArray randomBytes(QRandomGenerator &random, qsizetype size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (char &c : data)
        c = char(random.bounded(256));
    return data;
}
