/*
 * Keeps one global maximised flag behind both frame metrics; each getter reads it, so callers see
 * a change at once.
 */
#include "desktop/WindowFrame.h"

namespace {
constexpr int kShadowWidth = 8;
bool frameMaximised = false;
}

int windowShadowWidth()
{
    return frameMaximised ? 0 : kShadowWidth;
}

int windowFrameMargin()
{
    return 2 * windowShadowWidth();
}

void setWindowFrameMaximised(bool maximised)
{
    frameMaximised = maximised;
}
