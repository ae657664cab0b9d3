/*
 * Registers the image resources the first time it is called and does nothing on later calls.
 */
#include "desktop/AppResources.h"

#include <QtGlobal>

static void registerImages()
{
    Q_INIT_RESOURCE(images);
}

void loadAppResources()
{
    // A function-local static is initialised only once, so later calls skip the registration.
    static const bool loaded = (registerImages(), true);
    Q_UNUSED(loaded);
}
