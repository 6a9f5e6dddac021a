// The WebView2 window's size, place, scale and full screen. The saved state and the
// page's sizes are logical pixels, 96 per inch; the window itself is placed in the
// pixels of the monitor it is on, whose scale the program declares it follows.

#include <cmath>
#include <utility>

#include "platform/windows/screen_dpi.hpp"
#include "platform/windows/system_text.hpp"
#include "platform/windows/webview_window_webview2.hpp"

namespace qova::platform::windows_backend {

// Positions on a screen left of or above the main one are negative; adding a half and
// truncating would move them by a pixel at every save and restore.
int WebView2Window::physical(int logical) const {
    return static_cast<int>(std::lround(logical * static_cast<double>(m_dpi) / BASE_DPI));
}
int WebView2Window::logical(int physical) const {
    return static_cast<int>(std::lround(physical * static_cast<double>(BASE_DPI) / m_dpi));
}

// The frame the window's style adds around its client area, at the window's scale.
SIZE WebView2Window::frame_size(LONG_PTR style) const { return frame_size_at(static_cast<DWORD>(style), m_dpi); }

// The normal rectangle the window opens in, in work-area coordinates (which is what the
// saved position keeps), sized at the DPI of the monitor it opens on. Which monitor that
// is depends on the saved position, which is logical too: placed at the main monitor's
// scale first, and again at the scale of the monitor that lands it on.
RECT WebView2Window::initial_placement(DWORD style) {
    const WindowState& state = m_spec.initial_state;
    RECT work{};
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const auto on_screen = [&](const RECT& normal) {
        return RECT{normal.left + work.left, normal.top + work.top, normal.right + work.left, normal.bottom + work.top};
    };
    const auto place = [&] {
        const SIZE frame = frame_size(style);
        const int width = physical(state.size ? state.size->width : m_spec.width) + frame.cx;
        const int height = physical(state.size ? state.size->height : m_spec.height) + frame.cy;
        POINT origin{(work.right - work.left - width) / 2, (work.bottom - work.top - height) / 2};
        if (state.position) {
            const POINT saved{physical(state.position->x), physical(state.position->y)};
            // A position on a screen that is no longer there would hide the window.
            const RECT there = on_screen(RECT{saved.x, saved.y, saved.x + width, saved.y + height});
            if (::MonitorFromRect(&there, MONITOR_DEFAULTTONULL) != nullptr) origin = saved;
        }
        return RECT{origin.x, origin.y, origin.x + width, origin.y + height};
    };
    m_dpi = monitor_dpi(::MonitorFromPoint(POINT{0, 0}, MONITOR_DEFAULTTOPRIMARY));
    RECT normal = place();
    const RECT there = on_screen(normal);
    if (const UINT dpi = monitor_dpi(::MonitorFromRect(&there, MONITOR_DEFAULTTOPRIMARY)); dpi != m_dpi) {
        m_dpi = dpi;
        normal = place();
    }
    return normal;
}

void WebView2Window::apply_initial_state(const RECT& normal) {
    const WindowState& state = m_spec.initial_state;
    WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    placement.rcNormalPosition = normal;
    placement.showCmd = !state.visible ? SW_HIDE : state.maximized ? SW_SHOWMAXIMIZED : SW_SHOWNORMAL;
    ::SetWindowPlacement(hwnd(), &placement);
    // The window may have been made at another scale than its monitor's after all.
    m_dpi = window_dpi(hwnd());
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
    // A page element's full screen ends with the page; the next start opens as the shop
    // left it.
    state.fullscreen = m_shop_fullscreen;
    return state;
}

// WM_DPICHANGED: the window went to a monitor of another scale, or its monitor's scale
// changed. Windows suggests the rectangle that keeps the window's logical size there.
void WebView2Window::dpi_changed(UINT dpi, const RECT& suggested) {
    if (dpi == 0) return;
    const UINT before = std::exchange(m_dpi, dpi);
    if (m_fullscreen) {
        // The screen is still filled; the size it returns to keeps its logical size.
        RECT& normal = m_fullscreen->placement.rcNormalPosition;
        const auto scaled = [&](LONG side) { return static_cast<LONG>(std::lround(side * double(dpi) / before)); };
        normal.right = normal.left + scaled(normal.right - normal.left);
        normal.bottom = normal.top + scaled(normal.bottom - normal.top);
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        if (::GetMonitorInfoW(::MonitorFromWindow(hwnd(), MONITOR_DEFAULTTONEAREST), &monitor) != FALSE) {
            const RECT& area = monitor.rcMonitor;
            ::SetWindowPos(hwnd(), nullptr, area.left, area.top, area.right - area.left, area.bottom - area.top,
                           SWP_NOZORDER | SWP_NOACTIVATE);
        }
    } else {
        ::SetWindowPos(hwnd(), nullptr, suggested.left, suggested.top, suggested.right - suggested.left,
                       suggested.bottom - suggested.top, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // A new size reaches the webview through WM_SIZE; the same size at another scale
    // would not.
    fit_webview();
}

void WebView2Window::fit_webview() {
    if (!m_controller) return;
    RECT bounds{};
    ::GetClientRect(hwnd(), &bounds);
    m_controller->put_Bounds(bounds);
}

// The shop's choice. A page element in full screen keeps the screen filled until it
// leaves; then the window is what the shop chose.
Status WebView2Window::set_fullscreen(bool fullscreen) {
    Status shown = fill_screen(fullscreen || m_element_fullscreen);
    if (shown) m_shop_fullscreen = fullscreen;
    return shown;
}

// A page element (a video, a receipt preview) entering or leaving full screen: while the
// shop's full screen is on, nothing changes that the cashier sees.
void WebView2Window::set_element_fullscreen(bool contains) {
    m_element_fullscreen = contains;
    (void)fill_screen(m_shop_fullscreen || contains);
}

Status WebView2Window::fill_screen(bool fullscreen) {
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
