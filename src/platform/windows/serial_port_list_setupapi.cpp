#include <windows.h>
// After windows.h, which they need; initguid.h makes devguid.h define the class ids here.
#include <initguid.h>
// After initguid.h.
#include <devguid.h>
#include <setupapi.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/windows/printer_backends.hpp"
#include "platform/windows/unique_handle.hpp"
#include "platform/windows/utf16.hpp"

namespace qova::platform::windows_backend {

namespace {

struct DeviceListKind {
    using Value = HDEVINFO;
    static bool valid(HDEVINFO list) { return list != nullptr && list != INVALID_HANDLE_VALUE; }
    static bool release(HDEVINFO list) { return ::SetupDiDestroyDeviceInfoList(list) != FALSE; }
};
using DeviceList = UniqueResource<DeviceListKind>;

// A string value as text. Registry strings need not end in a NUL, and may hold one
// early; the text ends at the first.
std::optional<std::string> text_value(const std::wstring& data) {
    const std::wstring_view text(data.c_str());
    if (text.empty()) return std::nullopt;
    return to_utf8_strict(text);
}

std::optional<std::string> port_name_of(HDEVINFO list, SP_DEVINFO_DATA& device) {
    RegistryKey key(::SetupDiOpenDevRegKey(list, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE));
    if (!key) return std::nullopt;
    DWORD type = 0;
    DWORD size = 0;
    if (::RegQueryValueExW(key.get(), L"PortName", nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ) {
        return std::nullopt;
    }
    std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    if (::RegQueryValueExW(key.get(), L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    return text_value(data);
}

// The present devices of one setup class that have a port name; parallel ports share
// the "Ports" class with the serial ones and are left out.
void add_class_ports(const GUID& device_class, std::vector<std::string>& ports) {
    const DeviceList list(::SetupDiGetClassDevsW(&device_class, nullptr, nullptr, DIGCF_PRESENT));
    if (!list) return;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof device;
    for (DWORD i = 0; ::SetupDiEnumDeviceInfo(list.get(), i, &device); ++i) {
        auto name = port_name_of(list.get(), device);
        if (name && name->rfind("LPT", 0) != 0) ports.push_back(std::move(*name));
    }
}

// Every serial port driver enters its ports here, also those no setup class lists
// (Wine lists none through SetupAPI).
void add_device_map_ports(std::vector<std::string>& ports) {
    RegistryKey key;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, key.out()) !=
        ERROR_SUCCESS) {
        return;
    }
    DWORD values = 0;
    DWORD longest_name = 0;
    DWORD longest_data = 0;
    if (::RegQueryInfoKeyW(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, &longest_name,
                           &longest_data, nullptr, nullptr) != ERROR_SUCCESS) {
        return;
    }
    for (DWORD i = 0; i < values; ++i) {
        std::wstring name(longest_name + 1, L'\0');
        std::wstring data(longest_data / sizeof(wchar_t) + 1, L'\0');
        DWORD name_size = static_cast<DWORD>(name.size());
        DWORD data_size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
        DWORD type = 0;
        if (::RegEnumValueW(key.get(), i, name.data(), &name_size, nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                            &data_size) != ERROR_SUCCESS ||
            type != REG_SZ) {
            continue;
        }
        if (auto port = text_value(data)) ports.push_back(std::move(*port));
    }
}

}  // namespace

std::vector<std::string> serial_port_names() {
    std::vector<std::string> ports;
    add_class_ports(GUID_DEVCLASS_PORTS, ports);
    add_class_ports(GUID_DEVCLASS_MODEM, ports);
    add_device_map_ports(ports);
    // Byte-wise, as the Linux edition lists them: COM10 before COM3.
    std::sort(ports.begin(), ports.end());
    ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
    return ports;
}

}  // namespace qova::platform::windows_backend
