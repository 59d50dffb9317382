// What GNOME's compositor says of its CRTCs' gamma, for whoever has to tell
// why the gamma family refuses there.
#pragma once

namespace zentor::platform::gamma {

// Whether the compositor's CRTCs have gamma tables (NightLightSupported):
// false on mutter's nested and headless backends, whose CRTCs must never be
// asked for a ramp.
bool displayConfigHasGammaTables();

}  // namespace zentor::platform::gamma
