#pragma once

// Key pairs and signatures made with the real minisign tool, in a temporary directory.

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "temp_dir.hpp"

namespace qova::test_support {

class MinisignKeys {
public:
    explicit MinisignKeys(const std::filesystem::path& dir, const std::string& name) : m_dir(dir), m_name(name) {
        run("minisign -G -W -f -p " + pub_path() + " -s " + sec_path() + " >/dev/null 2>&1");
    }

    std::string public_key() const { return read(pub_path()); }

    // Signs `content`; legacy signs the file itself, otherwise its BLAKE2b-512 hash.
    std::string sign(const std::string& content, bool legacy = false,
                     const std::string& trusted = "qova test release") const {
        const std::string file = (m_dir / (m_name + ".data")).string();
        std::ofstream(file, std::ios::binary) << content;
        run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + sec_path() + " -m " + file + " -x " + file +
            ".minisig -t '" + trusted + "' >/dev/null 2>&1");
        return read(file + ".minisig");
    }

private:
    static void run(const std::string& command) {
        if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::string pub_path() const { return (m_dir / (m_name + ".pub")).string(); }
    std::string sec_path() const { return (m_dir / (m_name + ".key")).string(); }

    std::filesystem::path m_dir;
    std::string m_name;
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
