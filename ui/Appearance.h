#pragma once
// The window's colours follow the desktop's light or dark preference: the
// freedesktop appearance setting "color-scheme", read over D-Bus from the
// desktop portal, since Qt 6.4 offers no colour-scheme interface of its own.

class QApplication;

namespace lagforge {

enum class TColorScheme { NoPreference, Dark, Light };

// The desktop's preference; NoPreference when no portal answers. The
// environment variable LAGFORGE_APPEARANCE ("dark" or "light") overrides it.
TColorScheme DesktopColorScheme();

// The Fusion style with a dark palette when the scheme is Dark; otherwise
// the default style and palette stay.
void ApplyColorScheme(QApplication& app, TColorScheme scheme);

}  // namespace lagforge
