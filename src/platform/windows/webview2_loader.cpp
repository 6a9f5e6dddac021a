#include "platform/windows/webview2_loader.hpp"

#include "platform/app_data_dir.hpp"
#include "platform/windows/system_text.hpp"
#include "platform/windows/unique_handle.hpp"

namespace qova::platform::windows_backend {

namespace {

constexpr const wchar_t* LOADER_DLL = L"WebView2Loader.dll";

using GetVersion = HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, LPWSTR* version);

template <typename Function>
Function entry_point(HMODULE dll, const char* name) {
    // GetProcAddress returns a generic function pointer; the vendor's header gives the type.
    return reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(dll, name)));
}

}  // namespace

Result<WebView2Loader> WebView2Loader::load() {
    const auto program = running_executable();
    if (!program) return tl::unexpected(program.error());
    const auto path = program->parent_path() / LOADER_DLL;
    HMODULE dll = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (dll == nullptr) return fail(to_utf8(path.native()) + ": " + last_error_text());
    WebView2Loader loader;
    loader.m_create = entry_point<CreateEnvironmentWithOptions>(dll, "CreateCoreWebView2EnvironmentWithOptions");
    const auto version = entry_point<GetVersion>(dll, "GetAvailableCoreWebView2BrowserVersionString");
    if (loader.m_create == nullptr || version == nullptr) {
        ::FreeLibrary(dll);
        return fail(to_utf8(path.native()) + ": " + error_text(ERROR_PROC_NOT_FOUND));
    }
    // No runtime: the call fails, or succeeds without naming a version.
    CoTaskMemText installed;
    const HRESULT found = version(nullptr, installed.out());
    const bool present = SUCCEEDED(found) && installed;
    if (!present) {
        ::FreeLibrary(dll);
        return fail("WebView2 Runtime: " +
                    error_text(FAILED(found) ? static_cast<DWORD>(found) : static_cast<DWORD>(ERROR_FILE_NOT_FOUND)));
    }
    loader.m_version = to_utf8(view(installed));
    return loader;
}

Result<const WebView2Loader*> WebView2Loader::shared() {
    // UI thread only, like every window call.
    static const Result<WebView2Loader> loaded = load();
    if (!loaded) return tl::unexpected(loaded.error());
    return &*loaded;
}

HRESULT WebView2Loader::create_environment(const std::wstring& user_data_folder,
                                           ICoreWebView2EnvironmentOptions* options,
                                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const {
    // The runtime installed on the system, never a fixed-version one named by the
    // environment: no browser folder.
    return m_create(nullptr, user_data_folder.c_str(), options, handler);
}

}  // namespace qova::platform::windows_backend
