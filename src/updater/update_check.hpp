#pragma once

// Checks for a newer signed release, asks the cashier, and installs it.

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/runtime.hpp"
#include "platform/updater_io.hpp"

namespace qova::updater {

struct UpdateOffer;
struct PublicKey;

struct UpdaterConfig {
    std::string default_url;                 // the manifest on the update asset host
    std::string download_page;               // where a shop can download an installer by hand
    std::vector<std::string> platform_keys;  // this build's entries in the manifest, preferred first
    std::string public_key;                  // the maker's minisign public key
    std::string installed_version;           // this program's version
    // The manifest URL override, read afresh at every check; nothing when unset.
    std::function<std::optional<std::string>()> url_override;
};

class Updater {
public:
    Updater(UpdaterConfig config, platform::HttpClient& http, platform::MessageDialogs& dialogs,
            platform::SelfInstaller& installer);

    // {"status": "latest" | "postponed" (version) | "busy" | "error" (message)}. Only one
    // check runs at a time; another meanwhile answers busy at once.
    Json check_for_update(bool manual);

private:
    Json run_check(bool manual);
    Json install(const UpdateOffer& offer, const PublicKey& key);

    UpdaterConfig m_config;
    platform::HttpClient& m_http;
    platform::MessageDialogs& m_dialogs;
    platform::SelfInstaller& m_installer;
    std::atomic<bool> m_running = false;
};

// Ten seconds after start, then again six hours after each check has ended.
class UpdateSchedule {
public:
    UpdateSchedule(Runtime& runtime, Updater& updater, std::chrono::milliseconds first_delay,
                   std::chrono::milliseconds interval);
    void start();

private:
    void arm(std::chrono::milliseconds delay);

    Runtime& m_runtime;
    Updater& m_updater;
    std::chrono::milliseconds m_first_delay;
    std::chrono::milliseconds m_interval;
};

}  // namespace qova::updater
