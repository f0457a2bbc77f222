// The application-wide look-and-feel pointer.
#include "processors/KavelLookAndFeel.h"

namespace
{
KavelLookAndFeel* g_applicationInstance = nullptr;
} // namespace

KavelLookAndFeel* KavelLookAndFeel::getApplicationInstance() noexcept
{
    return g_applicationInstance;
}

void KavelLookAndFeel::setApplicationInstance (KavelLookAndFeel* instance) noexcept
{
    g_applicationInstance = instance;
}
