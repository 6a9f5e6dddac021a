#include "platform/windows/screen_dpi.hpp"

namespace qova::platform::windows_backend {

namespace {

// shellscalingapi.h: MDT_EFFECTIVE_DPI is 0.
using GetDpiForMonitorFunction = HRESULT(WINAPI*)(HMONITOR, int, UINT*, UINT*);
using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
using AdjustWindowRectExForDpiFunction = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
constexpr int EFFECTIVE_DPI = 0;

template <typename Function>
Function find(const wchar_t* dll, const char* name) {
    // The modules stay loaded for the process's life, as the functions are kept.
    HMODULE module = ::LoadLibraryExW(dll, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

// The system DPI: what every monitor had before Windows 8.1 and what a program that is
// not aware of each monitor's scale is told.
UINT system_dpi() {
    UINT dpi = 0;
    if (HDC screen = ::GetDC(nullptr)) {
        dpi = static_cast<UINT>(::GetDeviceCaps(screen, LOGPIXELSX));
        ::ReleaseDC(nullptr, screen);
    }
    return dpi > 0 ? dpi : BASE_DPI;
}

}  // namespace

UINT monitor_dpi(HMONITOR monitor) {
    // Windows 8.1 and later.
    static const auto get_dpi_for_monitor = find<GetDpiForMonitorFunction>(L"shcore.dll", "GetDpiForMonitor");
    UINT x = 0;
    UINT y = 0;
    if (get_dpi_for_monitor != nullptr && monitor != nullptr &&
        SUCCEEDED(get_dpi_for_monitor(monitor, EFFECTIVE_DPI, &x, &y)) && x > 0) {
        return x;
    }
    return system_dpi();
}

UINT window_dpi(HWND window) {
    // Windows 10 1607 and later.
    static const auto get_dpi_for_window = find<GetDpiForWindowFunction>(L"user32.dll", "GetDpiForWindow");
    if (get_dpi_for_window != nullptr) {
        if (const UINT dpi = get_dpi_for_window(window); dpi > 0) return dpi;
    }
    return monitor_dpi(::MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST));
}

SIZE frame_size_at(DWORD style, UINT dpi) {
    // Windows 10 1607 and later; before it the frame is the system DPI's.
    static const auto adjust_for_dpi =
        find<AdjustWindowRectExForDpiFunction>(L"user32.dll", "AdjustWindowRectExForDpi");
    RECT frame{0, 0, 0, 0};
    if (adjust_for_dpi == nullptr || adjust_for_dpi(&frame, style, FALSE, 0, dpi) == FALSE) {
        frame = RECT{0, 0, 0, 0};
        ::AdjustWindowRectEx(&frame, style, FALSE, 0);
    }
    return SIZE{frame.right - frame.left, frame.bottom - frame.top};
}

}  // namespace qova::platform::windows_backend
