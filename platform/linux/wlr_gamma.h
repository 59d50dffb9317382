// wlroots' gamma control (zwlr_gamma_control_manager_v1), one of the gamma
// sources (gamma_source.h: wlrGamma), over the gamma family's own
// connection.
#pragma once

namespace zentor::platform::wlrgamma {

// Whether the session's compositor offers the protocol.
bool offered();

}  // namespace zentor::platform::wlrgamma
