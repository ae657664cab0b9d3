/*
 * Cuts the busy frames once, on the first call to instance, from one vertical strip and keeps them
 * for the program's life.
 */
#include "desktop/LoadingFrames.h"

#include "desktop/AppResources.h"

LoadingFrames &LoadingFrames::instance()
{
    static LoadingFrames *const frames = new LoadingFrames;
    return *frames;
}

LoadingFrames::LoadingFrames()
{
    loadAppResources();
    const QPixmap strip(QStringLiteral(":/resources/images/loading-blue.png"));
    // Frame k is the square that starts k * 33 pixels down the strip; frame 2, for example, starts
    // at y = 66.
    for (int k = 0; k < kFrameCount; ++k)
        m_frames.insert(k, strip.copy(0, kFrameSize * k, kFrameSize, kFrameSize));
}

QPixmap LoadingFrames::frame(int number) const
{
    return m_frames.value(number);
}
