#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include <algorithm>
#include <cstdlib>

#include "platform/system_random.hpp"

namespace qova::platform {

namespace {

// ProcessPrng is the generator every other one of Windows 10 and later draws from; it
// has no import library and older systems (and Wine 8) lack it, so it is looked up.
using ProcessPrngFunction = BOOL(WINAPI*)(PBYTE, SIZE_T);

ProcessPrngFunction find_process_prng() {
    HMODULE module = ::LoadLibraryExW(L"bcryptprimitives.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return nullptr;
    // The module stays loaded for the process's life, as the function is kept.
    return reinterpret_cast<ProcessPrngFunction>(reinterpret_cast<void*>(::GetProcAddress(module, "ProcessPrng")));
}

}  // namespace

void fill_system_random(std::span<std::uint8_t> bytes) {
    static const ProcessPrngFunction process_prng = find_process_prng();
    if (bytes.empty()) return;
    if (process_prng != nullptr) {
        // Documented never to fail.
        process_prng(bytes.data(), bytes.size());
        return;
    }
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(bytes.size() - done, 0x40000000));
        if (!BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, bytes.data() + done, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
            std::abort();
        }
        done += piece;
    }
}

}  // namespace qova::platform
