#pragma once

namespace platform
{
// Whether a desktop session is there to show dialogs on (an X11 or Wayland display).
// Headless runs (CI, command-line renders) answer questions without asking anyone.
bool hasDesktop() noexcept;
} // namespace platform
