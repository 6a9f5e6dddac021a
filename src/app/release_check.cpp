// qova-release-check: what a till will make of a release before it is published. Reads
// the update manifest and the release files with the updater's own manifest parser and
// signature check, for every platform key the release is made for, and fails unless
// each entry offers this version, names a file that is there, and carries a signature
// that verifies under the public key with the trusted comment the updater demands.
//
//   qova-release-check MANIFEST PUBLIC_KEY RELEASE_DIR VERSION PLATFORM_KEY...

#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "common/file_text.hpp"
#include "updater/manifest.hpp"
#include "updater/minisign.hpp"
#include "updater/semver.hpp"

namespace {

using namespace qova;

Status check_entry(const std::string& manifest, const updater::PublicKey& key, const std::filesystem::path& dir,
                   const updater::Version& version, const std::string& platform_key) {
    // Offered to a till of any earlier version.
    auto offer = updater::read_manifest(manifest, {platform_key}, updater::Version{});
    if (!offer) return fail(offer.error());
    if (!*offer) return fail("the manifest offers no newer version");
    if (updater::compare((*offer)->version, version) != 0) {
        return fail("the manifest offers " + (*offer)->version.text());
    }
    const auto name = (*offer)->url.substr((*offer)->url.find_last_of('/') + 1);
    const auto file = read_file_text(dir / name);
    if (!file) return fail("no release file " + name + " in " + dir.string());
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(file->data()), file->size());
    auto comment = updater::verify_signature(key, (*offer)->signature, bytes);
    if (!comment) return fail(name + ": " + comment.error());
    if (!updater::comment_names_release(*comment, version, platform_key)) {
        return fail(name + ": the signed comment \"" + *comment + "\" names another release");
    }
    std::printf("%s: %s, %zu bytes, signature and comment as the updater wants them\n", platform_key.c_str(),
                name.c_str(), file->size());
    return {};
}

int check(int argc, char** argv) {
    if (argc < 6) {
        std::fputs("usage: qova-release-check MANIFEST PUBLIC_KEY RELEASE_DIR VERSION PLATFORM_KEY...\n", stderr);
        return 2;
    }
    const auto manifest = read_file_text(argv[1]);
    const auto key_text = read_file_text(argv[2]);
    if (!manifest || !key_text) {
        std::fputs("qova-release-check: the manifest or the public key cannot be read\n", stderr);
        return 1;
    }
    const auto key = updater::parse_public_key(*key_text);
    const auto version = updater::parse_version(argv[4]);
    if (!key || !version) {
        std::fprintf(stderr, "qova-release-check: %s\n", (!key ? key.error() : version.error()).c_str());
        return 1;
    }
    int failures = 0;
    for (int i = 5; i < argc; ++i) {
        if (auto checked = check_entry(*manifest, *key, argv[3], *version, argv[i]); !checked) {
            std::fprintf(stderr, "qova-release-check: %s: %s\n", argv[i], checked.error().c_str());
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return check(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qova-release-check: %s\n", e.what());
        return 1;
    }
}
