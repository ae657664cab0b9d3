#pragma once

// Registers the pictures under :/resources/images. A resource file in a
// static library is only linked in when something calls this; every class
// that loads a picture does, and repeated calls do nothing.
void loadAppResources();
