// The WebView2 window's size, place and full screen. The saved state and the page's
// sizes are logical pixels, 96 per inch; the window itself is placed in the screen's.

#include <cmath>

#include "platform/windows/system_text.hpp"
#include "platform/windows/webview_window_webview2.hpp"

namespace qova::platform::windows_backend {

// Positions on a screen left of or above the main one are negative; adding a half and
// truncating would move them by a pixel at every save and restore.
int WebView2Window::physical(int logical) const { return static_cast<int>(std::lround(logical * m_scale)); }
int WebView2Window::logical(int physical) const { return static_cast<int>(std::lround(physical / m_scale)); }

// The frame the window's style adds around its client area.
SIZE WebView2Window::frame_size(LONG_PTR style) const {
    RECT frame{0, 0, 0, 0};
    ::AdjustWindowRectEx(&frame, static_cast<DWORD>(style), FALSE, 0);
    return SIZE{frame.right - frame.left, frame.bottom - frame.top};
}

// Placements are in work-area coordinates, which is what the saved position keeps.
void WebView2Window::apply_initial_state() {
    const WindowState& state = m_spec.initial_state;
    const SIZE frame = frame_size(::GetWindowLongPtrW(hwnd(), GWL_STYLE));
    const int width = physical(state.size ? state.size->width : m_spec.width) + frame.cx;
    const int height = physical(state.size ? state.size->height : m_spec.height) + frame.cy;
    RECT work{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    POINT origin{(work.right - work.left - width) / 2, (work.bottom - work.top - height) / 2};
    if (state.position) {
        const POINT saved{physical(state.position->x), physical(state.position->y)};
        // A position on a screen that is no longer there would hide the window.
        const RECT on_screen{saved.x + work.left, saved.y + work.top, saved.x + work.left + width,
                             saved.y + work.top + height};
        if (::MonitorFromRect(&on_screen, MONITOR_DEFAULTTONULL) != nullptr) origin = saved;
    }
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    placement.rcNormalPosition = RECT{origin.x, origin.y, origin.x + width, origin.y + height};
    placement.showCmd = !state.visible ? SW_HIDE : state.maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
    ::SetWindowPlacement(hwnd(), &placement);
    if (state.fullscreen) {
        if (state.visible) ::ShowWindow(hwnd(), SW_SHOWNORMAL);
        (void)set_fullscreen(true);
    }
}

WindowState WebView2Window::current_state() const {
    WindowState state;
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    LONG_PTR style = ::GetWindowLongPtrW(hwnd(), GWL_STYLE);
    if (m_fullscreen) {
        placement = m_fullscreen->placement;
        style = m_fullscreen->style;
    } else {
        ::GetWindowPlacement(hwnd(), &placement);
    }
    const RECT& normal = placement.rcNormalPosition;
    const SIZE frame = frame_size(style);
    state.size =
        WindowSize{logical(normal.right - normal.left - frame.cx), logical(normal.bottom - normal.top - frame.cy)};
    // A window in its normal state knows its inner size itself, whatever frame the
    // window manager drew around it.
    RECT client{};
    if (!m_fullscreen && ::IsZoomed(hwnd()) == FALSE && ::IsIconic(hwnd()) == FALSE &&
        ::GetClientRect(hwnd(), &client) != FALSE && client.right > 0 && client.bottom > 0) {
        state.size = WindowSize{logical(client.right), logical(client.bottom)};
    }
    state.position = WindowPosition{logical(normal.left), logical(normal.top)};
    state.maximized = m_fullscreen ? placement.showCmd == SW_SHOWMAXIMIZED : ::IsZoomed(hwnd()) != FALSE;
    state.visible = ::IsWindowVisible(hwnd()) != FALSE;
    state.decorations = (style & WS_CAPTION) == WS_CAPTION;
    state.fullscreen = m_fullscreen.has_value();
    return state;
}

Status WebView2Window::set_fullscreen(bool fullscreen) {
    if (fullscreen == m_fullscreen.has_value()) return {};
    if (fullscreen) {
        Windowed windowed{::GetWindowLongPtrW(hwnd(), GWL_STYLE), WINDOWPLACEMENT{}};
        windowed.placement.length = sizeof windowed.placement;
        if (::GetWindowPlacement(hwnd(), &windowed.placement) == FALSE) return fail(last_error_text());
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        if (::GetMonitorInfoW(::MonitorFromWindow(hwnd(), MONITOR_DEFAULTTONEAREST), &monitor) == FALSE) {
            return fail(last_error_text());
        }
        m_fullscreen = windowed;
        ::SetWindowLongPtrW(hwnd(), GWL_STYLE, (windowed.style & ~WS_OVERLAPPEDWINDOW) | WS_POPUP);
        const RECT& area = monitor.rcMonitor;
        ::SetWindowPos(hwnd(), HWND_TOP, area.left, area.top, area.right - area.left, area.bottom - area.top,
                       SWP_FRAMECHANGED | SWP_NOOWNERZORDER);
    } else {
        const Windowed windowed = *m_fullscreen;
        m_fullscreen.reset();
        ::SetWindowLongPtrW(hwnd(), GWL_STYLE, windowed.style);
        ::SetWindowPlacement(hwnd(), &windowed.placement);
        ::SetWindowPos(hwnd(), nullptr, 0, 0, 0, 0,
                       SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
    }
    return {};
}

}  // namespace qova::platform::windows_backend
