#pragma once

// WebView2Loader.dll, the vendor's small library that finds the installed WebView2
// Runtime. It ships beside the program and is loaded at run time (its import library is
// built for another compiler). Only the copy beside the program is ever loaded: the
// DLL search path could otherwise bring one from the working folder.

#include <WebView2.h>
#include <windows.h>

#include <string>

#include "common/result.hpp"

namespace qova::platform::windows_backend {

using CreateEnvironmentWithOptions =
    HRESULT(STDAPICALLTYPE*)(PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions* options,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

class WebView2Loader {
public:
    // Loads the DLL and checks that a runtime is installed, once per process; the error
    // is the system's text, naming what is missing.
    [[nodiscard]] static Result<const WebView2Loader*> shared();

    // Starts creating the environment; `handler` is called later on this thread.
    [[nodiscard]] HRESULT create_environment(const std::wstring& user_data_folder,
                                             ICoreWebView2EnvironmentOptions* options,
                                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) const;

    // The installed runtime's version, as the loader names it.
    const std::string& runtime_version() const { return m_version; }

private:
    [[nodiscard]] static Result<WebView2Loader> load();

    std::string m_version;

    // The DLL stays loaded for the life of the process, like the engine it starts.
    CreateEnvironmentWithOptions m_create = nullptr;
};

}  // namespace qova::platform::windows_backend
