#pragma once

// Whether the screen composes translucent windows over what lies beneath.
// On an X server without a compositing manager a translucent window's
// transparent pixels show black, so the frameless windows then paint their
// whole area instead of a shadow.
class Compositor
{
public:
    Compositor() = delete;

    // True on X11 while a compositing manager owns the screen's _NET_WM_CM
    // selection, and on every platform other than X11 (they compose windows
    // themselves or show none).
    static bool composesTranslucency();
};
