#include "platform/windows/webview2_browser_settings.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include "platform/windows/com_handler.hpp"
#include "platform/windows/com_ptr.hpp"
#include "platform/windows/system_text.hpp"
#include "platform/windows/unique_handle.hpp"
#include "platform/windows/utf16.hpp"

namespace qova::platform::windows_backend {

namespace {

struct Setting {
    const char* name;
    HRESULT result;
};

Status first_failure(std::initializer_list<Setting> settings) {
    for (const Setting& setting : settings) {
        if (FAILED(setting.result)) {
            return fail(std::string("ICoreWebView2Settings::") + setting.name + ": " +
                        error_text(static_cast<DWORD>(setting.result)));
        }
    }
    return {};
}

// The names the engine gives its context menu items (ICoreWebView2ContextMenuItem::Name)
// for the ones that only edit what is on the page.
constexpr std::array<std::wstring_view, 4> EDITING_ITEMS = {L"cut", L"copy", L"paste", L"selectAll"};

HRESULT hand_out(std::wstring_view text, LPWSTR* out) {
    if (out == nullptr) return E_POINTER;
    auto* copy = static_cast<LPWSTR>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
    if (copy == nullptr) return E_OUTOFMEMORY;
    std::copy(text.begin(), text.end(), copy);
    copy[text.size()] = L'\0';
    *out = copy;
    return S_OK;
}

// The loader reads the options once, while it creates the environment; only what the
// shell sets is settable here.
class EnvironmentOptions final
    : public ComObject<ICoreWebView2EnvironmentOptions, IID_ICoreWebView2EnvironmentOptions> {
public:
    HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override { return hand_out(L"", value); }
    HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override { return hand_out(L"id", value); }
    HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR) override { return E_NOTIMPL; }
    // The runtime version the SDK the program was built with expects at least, as the
    // SDK's own options object answers.
    HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override {
        return hand_out(QOVA_WEBVIEW2_TARGET_RUNTIME, value);
    }
    HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override {
        if (allow == nullptr) return E_POINTER;
        *allow = FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL) override { return E_NOTIMPL; }

private:
    ~EnvironmentOptions() override = default;
};

}  // namespace

Status apply_browser_settings(ICoreWebView2* webview, bool developer_tools) {
    ComPtr<ICoreWebView2Settings> settings;
    if (const HRESULT got = webview->get_Settings(settings.put()); FAILED(got) || !settings) {
        return fail("ICoreWebView2::get_Settings: " + error_text(static_cast<DWORD>(got)));
    }
    // The bridge is the page API; no native object is ever handed to a page. The page
    // script handles F5, Ctrl+R and F11 itself.
    if (auto applied = first_failure({
            {"put_IsWebMessageEnabled", settings->put_IsWebMessageEnabled(TRUE)},
            {"put_AreHostObjectsAllowed", settings->put_AreHostObjectsAllowed(FALSE)},
            {"put_AreDevToolsEnabled", settings->put_AreDevToolsEnabled(developer_tools ? TRUE : FALSE)},
            {"put_IsStatusBarEnabled", settings->put_IsStatusBarEnabled(FALSE)},
            {"put_IsZoomControlEnabled", settings->put_IsZoomControlEnabled(FALSE)},
        });
        !applied) {
        return applied;
    }
    // Without this, F12 and Ctrl+Shift+I would still be the browser's, as would Ctrl+P,
    // Ctrl+F and Alt+Left, whatever the developer tools setting says of the tools.
    if (auto keys = settings.query<ICoreWebView2Settings3>(IID_ICoreWebView2Settings3)) {
        if (auto applied =
                first_failure({{"put_AreBrowserAcceleratorKeysEnabled",
                                keys->put_AreBrowserAcceleratorKeysEnabled(developer_tools ? TRUE : FALSE)}});
            !applied) {
            return applied;
        }
    }
    // A till is shared: what one cashier typed must not be offered to the next.
    if (auto autofill = settings.query<ICoreWebView2Settings4>(IID_ICoreWebView2Settings4)) {
        autofill->put_IsGeneralAutofillEnabled(FALSE);
        autofill->put_IsPasswordAutosaveEnabled(FALSE);
    }
    if (auto pinch = settings.query<ICoreWebView2Settings5>(IID_ICoreWebView2Settings5)) {
        pinch->put_IsPinchZoomEnabled(FALSE);
    }
    if (auto swipe = settings.query<ICoreWebView2Settings6>(IID_ICoreWebView2Settings6)) {
        swipe->put_IsSwipeNavigationEnabled(FALSE);
    }
    return {};
}

void reduce_context_menu(ICoreWebView2ContextMenuRequestedEventArgs* args) {
    ComPtr<ICoreWebView2ContextMenuItemCollection> items;
    if (FAILED(args->get_MenuItems(items.put())) || !items) {
        args->put_Handled(TRUE);
        return;
    }
    UINT32 count = 0;
    items->get_Count(&count);
    // From the end, so that the indices still to be read stay where they are.
    for (UINT32 index = count; index-- > 0;) {
        ComPtr<ICoreWebView2ContextMenuItem> item;
        CoTaskMemText name;
        const bool editing = SUCCEEDED(items->GetValueAtIndex(index, item.put())) && item &&
                             SUCCEEDED(item->get_Name(name.out())) &&
                             std::find(EDITING_ITEMS.begin(), EDITING_ITEMS.end(), view(name)) != EDITING_ITEMS.end();
        if (!editing) items->RemoveValueAtIndex(index);
    }
    UINT32 left = 0;
    items->get_Count(&left);
    // Handled without a menu of the host's own: nothing shows.
    if (left == 0) args->put_Handled(TRUE);
}

ICoreWebView2EnvironmentOptions* make_environment_options() { return new EnvironmentOptions(); }

}  // namespace qova::platform::windows_backend
