#pragma once

// Key pairs and signatures made with the real minisign tool, in a temporary directory.

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "temp_dir.hpp"

namespace qova::test_support {

// A minisign key pair of its own. Linux makes keys and signatures with the minisign
// tool (minisign_keys_tool.cpp); a Windows program under Wine cannot start it, so there
// they are made in the same formats with libsodium (minisign_keys_sodium.cpp), and the
// tool's own signatures are checked by the vectors test.
class MinisignKeys {
public:
    MinisignKeys(const std::filesystem::path& dir, const std::string& name);
    ~MinisignKeys();
    MinisignKeys(const MinisignKeys&) = delete;
    MinisignKeys& operator=(const MinisignKeys&) = delete;

    // The public key file.
    std::string public_key() const;

    // Signs `content`; legacy signs the file itself, otherwise its BLAKE2b-512 hash.
    std::string sign(const std::string& content, bool legacy = false,
                     const std::string& trusted = "qova test release") const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// Signs `content` with an existing secret key file (the test build's release key), as
// the release instructions do: the trusted comment names the release, e.g.
// "QOVA POS 0.9.0 linux-x86_64".
inline std::string sign_file(const std::string& secret_key, const std::string& content, const std::string& trusted) {
    const auto dir = std::filesystem::temp_directory_path() / ("qova-sign-" + std::to_string(process_id()));
    std::filesystem::create_directories(dir);
    const std::string file = (dir / "release.bin").string();
    std::ofstream(file, std::ios::binary) << content;
    const std::string command =
        "minisign -S -s " + secret_key + " -m " + file + " -t '" + trusted + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
    std::ifstream in(file + ".minisig", std::ios::binary);
    std::string signature{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::filesystem::remove_all(dir);
    return signature;
}

}  // namespace qova::test_support
