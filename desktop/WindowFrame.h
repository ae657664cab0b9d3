#pragma once

// The frame metrics of the frameless windows, shared by the title bar and
// the window that holds it. Only the title bar's maximise toggle changes them.
//
// The width of the shadow around the window's body and of the zones along
// its edges that resize it: 8 pixels, 0 while maximised.
int windowShadowWidth();
// The left, right and bottom layout margin of the window (twice the shadow
// width): 16 pixels, 0 while maximised.
int windowFrameMargin();

// Switches both metrics between the normal and the maximised values.
void setWindowFrameMaximised(bool maximised);
