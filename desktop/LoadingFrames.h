#pragma once

#include <QMap>
#include <QPixmap>

// The eight 33 x 33 frames of the busy animation, cut once from one strip.
class LoadingFrames
{
public:
    static constexpr int kFrameCount = 8;
    static constexpr int kFrameSize = 33;

    static LoadingFrames &instance();

    // A copy of the frame; an empty picture outside 0..7.
    QPixmap frame(int number) const;

private:
    LoadingFrames();

    QMap<int, QPixmap> m_frames;
};
