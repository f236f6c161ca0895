#pragma once
// Whether the interface can open a display at all, decided before any
// interface object exists: the environment names one (DISPLAY,
// WAYLAND_DISPLAY, or a Qt platform that needs none) and, for a local X or
// Wayland display, its socket takes a connection.
//
//   if (auto why = platform::WhyNoDisplay()) RunWithoutWindow(*why);
//
// Thread safety: reads the environment; call it before threads that change it.
#include <optional>
#include <string>

namespace platform {

// Empty when a display can be opened; otherwise why not, for the log.
std::optional<std::string> WhyNoDisplay();

}  // namespace platform
