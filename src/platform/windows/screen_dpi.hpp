#pragma once

// Pixels per inch of the screens a window is on, for a program that declares itself
// aware of each monitor's own scale: 96 at 100 %, 144 at 150 %. The functions that tell
// are looked up at run time: older systems, and Wine, lack some of them.

#include <windows.h>

namespace qova::platform::windows_backend {

inline constexpr UINT BASE_DPI = 96;

// The monitor's effective DPI; the system's where the monitor cannot tell.
UINT monitor_dpi(HMONITOR monitor);
// The DPI the window is drawn at now.
UINT window_dpi(HWND window);
// What a window of `style` adds around its client area at `dpi`.
SIZE frame_size_at(DWORD style, UINT dpi);

}  // namespace qova::platform::windows_backend
