// Replays inputs through a fuzz target without libFuzzer, so that ordinary builds (any
// compiler, with or without sanitizers) can run a target's corpus as a test. Arguments
// are files and directories; every regular file found runs once, in sorted order.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
// Weak, so that targets without set-up need not define it.
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

namespace fs = std::filesystem;

bool collect(const fs::path& path, std::vector<fs::path>& files) {
    std::error_code error;
    if (fs::is_regular_file(path, error)) {
        files.push_back(path);
        return true;
    }
    if (!fs::is_directory(path, error)) {
        std::fprintf(stderr, "not a file or directory: %s\n", path.string().c_str());
        return false;
    }
    for (fs::recursive_directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
        if (it->is_regular_file(error)) files.push_back(it->path());
    }
    if (error) {
        std::fprintf(stderr, "cannot list %s: %s\n", path.string().c_str(), error.message().c_str());
        return false;
    }
    return true;
}

bool read_file(const fs::path& path, std::vector<char>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

}  // namespace

int main(int argc, char** argv) {
    if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);

    std::vector<fs::path> files;
    bool ok = true;
    for (int i = 1; i < argc; ++i) ok = collect(argv[i], files) && ok;
    std::sort(files.begin(), files.end());

    std::size_t ran = 0;
    std::vector<char> bytes;
    for (const auto& path : files) {
        if (!read_file(path, bytes)) {
            std::fprintf(stderr, "cannot read %s\n", path.string().c_str());
            ok = false;
            continue;
        }
        // A buffer of exactly the input's size, as libFuzzer gives, so that the
        // sanitizers see a read past its end.
        auto data = std::make_unique<std::uint8_t[]>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), data.get());
        // Named before the run, so that a crash's log says which input did it.
        std::fprintf(stderr, "running %s (%zu bytes)\n", path.string().c_str(), bytes.size());
        std::fflush(stderr);
        LLVMFuzzerTestOneInput(data.get(), bytes.size());
        ++ran;
    }

    std::printf("%zu inputs ran\n", ran);
    return ok && ran > 0 ? 0 : 1;
}
