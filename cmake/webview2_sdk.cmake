# The WebView2 SDK: the vendor's NuGet package, restored once into the build folder with
# the ordinary NuGet client. The program compiles against its WebView2.h and ships its
# WebView2Loader.dll beside the executable; the loader's static library is built for
# another compiler and is not used.
set(QOVA_WEBVIEW2_VERSION 1.0.3719.77)
# Another build folder may name one restored before (see tests/updater).
if(NOT QOVA_WEBVIEW2_ROOT)
  set(QOVA_WEBVIEW2_ROOT ${PROJECT_BINARY_DIR}/webview2-sdk)
endif()
set(QOVA_WEBVIEW2_PACKAGE ${QOVA_WEBVIEW2_ROOT}/packages/microsoft.web.webview2/${QOVA_WEBVIEW2_VERSION})
set(QOVA_WEBVIEW2_HEADER ${QOVA_WEBVIEW2_PACKAGE}/build/native/include/WebView2.h)
set(QOVA_WEBVIEW2_LOADER_DLL ${QOVA_WEBVIEW2_PACKAGE}/build/native/x64/WebView2Loader.dll)

# A restored package stays; only a missing one (or another pinned version) is fetched.
if(NOT EXISTS ${QOVA_WEBVIEW2_HEADER} OR NOT EXISTS ${QOVA_WEBVIEW2_LOADER_DLL})
  find_program(QOVA_DOTNET dotnet)
  if(NOT QOVA_DOTNET)
    message(FATAL_ERROR "The WebView2 SDK is restored with the dotnet client, which is not installed "
      "(scripts/install-deps.sh windows installs it)")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/webview2/sdk.csproj.in ${QOVA_WEBVIEW2_ROOT}/sdk.csproj @ONLY)
  message(STATUS "Restoring Microsoft.Web.WebView2 ${QOVA_WEBVIEW2_VERSION}")
  execute_process(
    COMMAND ${QOVA_DOTNET} restore ${QOVA_WEBVIEW2_ROOT}/sdk.csproj --packages ${QOVA_WEBVIEW2_ROOT}/packages
      --nologo --verbosity quiet
    WORKING_DIRECTORY ${QOVA_WEBVIEW2_ROOT}
    RESULT_VARIABLE restore_result
    OUTPUT_VARIABLE restore_output
    ERROR_VARIABLE restore_output)
  if(NOT restore_result EQUAL 0 OR NOT EXISTS ${QOVA_WEBVIEW2_HEADER})
    message(FATAL_ERROR "dotnet restore of Microsoft.Web.WebView2 ${QOVA_WEBVIEW2_VERSION} failed:\n${restore_output}")
  endif()
endif()

# The header as a system header (it carries MSVC pragmas that g++ would warn about), and
# a folder of small shims for the MSVC SDK headers it names differently from mingw-w64.
add_library(qova_webview2_sdk INTERFACE)
target_include_directories(qova_webview2_sdk SYSTEM INTERFACE
  ${PROJECT_SOURCE_DIR}/src/platform/windows/sdk_shims ${QOVA_WEBVIEW2_PACKAGE}/build/native/include)
