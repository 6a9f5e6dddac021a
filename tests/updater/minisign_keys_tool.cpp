/*
 * Makes keys and signatures by running the minisign command and reading back the files it writes.
 * The constructor creates the key pair in the given directory, and the later calls work from those
 * files, so the directory must outlive the object. A command that fails ends in a runtime_error.
 */
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "minisign_fixture.hpp"

namespace qova::test_support {

namespace {

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

struct MinisignKeys::State {
    std::filesystem::path dir;
    std::string name;
    std::string pub_path() const { return (dir / (name + ".pub")).string(); }
    std::string sec_path() const { return (dir / (name + ".key")).string(); }
};

MinisignKeys::MinisignKeys(const std::filesystem::path& dir, const std::string& name)
    : m_state(std::make_unique<State>(State{dir, name})) {
    // -W makes a key without a password, so the tool does not stop to ask for one; -f overwrites
    // an earlier pair of the same name.
    run("minisign -G -W -f -p " + m_state->pub_path() + " -s " + m_state->sec_path() + " >/dev/null 2>&1");
}

MinisignKeys::~MinisignKeys() = default;

std::string MinisignKeys::public_key() const { return read(m_state->pub_path()); }

std::string MinisignKeys::sign(const std::string& content, bool legacy, const std::string& trusted) const {
    const std::string file = (m_state->dir / (m_state->name + ".data")).string();
    // The temporary stream closes at the end of the statement, so the content is on disk before
    // minisign reads it.
    std::ofstream(file, std::ios::binary) << content;
    run("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + m_state->sec_path() + " -m " + file + " -x " +
        file + ".minisig -t '" + trusted + "' >/dev/null 2>&1");
    return read(file + ".minisig");
}

}  // namespace qova::test_support
