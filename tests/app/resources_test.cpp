// The programs' resources as Windows reads them: version information, the icon group
// and the manifest.

#include <gtest/gtest.h>
#include <windows.h>

#include <set>
#include <string>

#include "common/app_identity.hpp"

namespace {

// Pairs a built executable with the file description its version resource must carry. Both tests
// loop over the table of these, so a program added there is checked for its version, icon and
// manifest alike.
struct Program {
    const wchar_t* path;
    std::wstring description;
};

// Widens byte by byte, which is right only for ASCII. A UTF-8 sequence would come out as one wide
// character per byte.
std::wstring wide(std::string_view ascii) { return std::wstring(ascii.begin(), ascii.end()); }

const Program programs[] = {
    {QOVA_POS_EXE, L"QOVA POS"},
    {QOVA_RECEIPT_EXE, L"Alat struk QOVA POS"},
};

TEST(Resources, VersionInformationNamesTheProductAndItsVersion) {
    for (const auto& program : programs) {
        SCOPED_TRACE(std::string(program.description.begin(), program.description.end()));
        DWORD ignored = 0;
        const DWORD size = ::GetFileVersionInfoSizeW(program.path, &ignored);
        // A size of 0 means the version resource could not be read, so the test stops before it
        // queries an empty buffer.
        ASSERT_GT(size, 0u);
        std::vector<std::uint8_t> info(size);
        ASSERT_TRUE(::GetFileVersionInfoW(program.path, 0, size, info.data()));

        // VerQueryValueW hands back pointers into `info`, so that buffer has to outlive `fixed`,
        // `translation` and the string values read below.
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
        // Three of the four version numbers are joined; the low word of dwFileVersionLS is left
        // out. With dwFileVersionMS 0x00000003 and dwFileVersionLS 0x00010000 the result is
        // "0.3.1".
        const std::wstring numbers = std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"." +
                                     std::to_wstring(LOWORD(fixed->dwFileVersionMS)) + L"." +
                                     std::to_wstring(HIWORD(fixed->dwFileVersionLS));
        EXPECT_EQ(numbers, wide(qova::APP_VERSION));
        EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
        EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);

        WORD* translation = nullptr;
        ASSERT_TRUE(::VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                                     &length));
        // The length is in bytes here. One language and code page pair is two WORDs, so 4 bytes
        // must be there before translation[1] is read.
        ASSERT_GE(length, 4u);
        EXPECT_EQ(translation[0], 0x0421);  // Indonesian
        EXPECT_EQ(translation[1], 1200);    // Unicode

        const auto text = [&](const wchar_t* name) {
            wchar_t* value = nullptr;
            // The digits in the key are the pair checked above, in hexadecimal: 0x0421 and 0x04B0,
            // which is 1200. If the translation changes, this key has to change with it.
            const std::wstring key = std::wstring(L"\\StringFileInfo\\042104B0\\") + name;
            // A missing string becomes an empty one, so the comparison below fails with a readable
            // difference and no null pointer is read.
            if (!::VerQueryValueW(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &length))
                return std::wstring();
            return std::wstring(value);
        };
        EXPECT_EQ(text(L"ProductName"), wide(qova::PRODUCT_NAME));
        EXPECT_EQ(text(L"FileDescription"), program.description);
        EXPECT_EQ(text(L"FileVersion"), wide(qova::APP_VERSION));
        EXPECT_EQ(text(L"ProductVersion"), wide(qova::APP_VERSION));
    }
}

#pragma pack(push, 2)
struct IconDirectory {
    WORD reserved;
    WORD type;
    WORD count;
};
// Laid over the raw resource bytes, so the 2-byte packing matters: `bytes` sits at offset 8, `id`
// at 12, and an entry takes 14 bytes. Default alignment would pad it to 16 and misread each entry
// after the first.
struct IconDirectoryEntry {
    BYTE width;
    BYTE height;
    BYTE colours;
    BYTE reserved;
    WORD planes;
    WORD bit_count;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

// Owns a module mapped as data, so none of the program's code runs. Copying is deleted because two
// destructors would free the same handle. Views from resource() point into the mapping and are
// valid only while this object lives.
class DataModule {
public:
    explicit DataModule(const wchar_t* path)
        : m_module(::LoadLibraryExW(path, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
    ~DataModule() {
        if (m_module != nullptr) ::FreeLibrary(m_module);
    }
    DataModule(const DataModule&) = delete;
    DataModule& operator=(const DataModule&) = delete;
    HMODULE get() const { return m_module; }

    // `type`: RT_ICON (3), RT_GROUP_ICON (14), RT_MANIFEST (24).
    std::string_view resource(int type, int id) const {
        HRSRC found = ::FindResourceW(m_module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(type));
        // A resource that is not there gives an empty view, which the callers' size and text
        // checks then report.
        if (found == nullptr) return {};
        HGLOBAL loaded = ::LoadResource(m_module, found);
        return {static_cast<const char*>(::LockResource(loaded)), ::SizeofResource(m_module, found)};
    }

private:
    HMODULE m_module;
};

TEST(Resources, IconInEverySizeWithAlphaAndTheManifest) {
    for (const auto& program : programs) {
        SCOPED_TRACE(std::string(program.description.begin(), program.description.end()));
        const DataModule module(program.path);
        ASSERT_NE(module.get(), nullptr);
        const std::string_view group = module.resource(14, 1);
        ASSERT_GE(group.size(), sizeof(IconDirectory));
        const auto* directory = reinterpret_cast<const IconDirectory*>(group.data());
        // The count must account for the whole resource before the entries are walked. Six images
        // make 6 + 6 * 14 = 90 bytes.
        ASSERT_EQ(group.size(), sizeof(IconDirectory) + directory->count * sizeof(IconDirectoryEntry));
        const auto* entries = reinterpret_cast<const IconDirectoryEntry*>(directory + 1);
        std::set<int> sizes;
        for (WORD i = 0; i < directory->count; ++i) {
            // The field is a single byte and cannot hold 256, so the icon format stores that size
            // as 0.
            const int width = entries[i].width == 0 ? 256 : entries[i].width;
            const int height = entries[i].height == 0 ? 256 : entries[i].height;
            EXPECT_EQ(width, height);
            EXPECT_EQ(entries[i].bit_count, 32) << width;
            // Each image of the group is there, as big as the group says.
            EXPECT_EQ(module.resource(3, entries[i].id).size(), entries[i].bytes) << width;
            sizes.insert(width);
        }
        // The set ignores order and repeated widths: this checks which sizes exist, not how many
        // entries there are.
        EXPECT_EQ(sizes, (std::set<int>{16, 24, 32, 48, 64, 256}));

        const std::string_view manifest = module.resource(24, 1);
        // The manifest is searched as plain text, so spelling, spacing and closing tags must match
        // these strings exactly.
        EXPECT_NE(manifest.find("Microsoft.Windows.Common-Controls"), std::string_view::npos);
        EXPECT_NE(manifest.find("asInvoker"), std::string_view::npos);
        // Wine 8 treats every program as aware of each monitor's scale, whatever its
        // manifest says, so the declaration is checked where Windows reads it.
        EXPECT_NE(manifest.find(">PerMonitorV2, PerMonitor</dpiAwareness>"), std::string_view::npos);
        EXPECT_NE(manifest.find(">true/pm</dpiAware>"), std::string_view::npos);
    }
}

}  // namespace
