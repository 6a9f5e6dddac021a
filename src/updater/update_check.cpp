#include "updater/update_check.hpp"

#include <asio/steady_timer.hpp>

#include "common/app_identity.hpp"
#include "common/diagnostic_log.hpp"
#include "common/text.hpp"
#include "updater/manifest.hpp"
#include "updater/messages.hpp"
#include "updater/minisign.hpp"
#include "url/url.hpp"

namespace qova::updater {

namespace {

// A weak mobile signal needs over a minute for a release; a download that still moves is
// never cut short, one that has stopped is.
constexpr std::chrono::seconds DOWNLOAD_IDLE_TIMEOUT{30};
// No release comes near this; a server that sends more is not sending one.
constexpr std::size_t MAX_DOWNLOAD_BYTES = std::size_t{512} << 20;

Json outcome(std::string_view status) {
    Json json = Json::object();
    json["status"] = status;
    return json;
}

Json error_outcome(const std::string& message) {
    Json json = outcome("error");
    json["message"] = message;
    return json;
}

}  // namespace

Updater::Updater(UpdaterConfig config, platform::HttpClient& http, platform::MessageDialogs& dialogs,
                 platform::SelfInstaller& installer)
    : m_config(std::move(config)), m_http(http), m_dialogs(dialogs), m_installer(installer) {}

Json Updater::check_for_update(bool manual) {
    if (m_running.exchange(true)) {
        log_note(messages::log_line(messages::BUSY_NOTE));
        return outcome("busy");
    }
    Json result = run_check(manual);
    m_running = false;
    const auto status = result["status"].get<std::string>();
    if (status == "error") {
        diagnostic(messages::log_line(result["message"].get<std::string>()));
    } else if (status == "postponed") {
        log_note(messages::log_line(messages::postponed_note(result["version"].get<std::string>())));
    } else {
        log_note(messages::log_line(messages::latest_note(m_config.installed_version)));
    }
    return result;
}

Json Updater::run_check(bool manual) {
    const std::string url_text =
        m_config.url_override ? m_config.url_override().value_or(m_config.default_url) : m_config.default_url;
    const auto url = url::parse(url_text);
    if (!url) return error_outcome(url.error());
    // Only https endpoints: an update channel over plain http could be replaced by
    // anyone on the shop's network.
    if (url->scheme != "https") return error_outcome("URL scheme is not allowed: only https update endpoints");
    const auto key = parse_public_key(m_config.public_key);
    if (!key) return error_outcome(key.error());
    const auto installed = parse_version(m_config.installed_version);
    if (!installed) return error_outcome(installed.error());

    const auto manifest = m_http.get(url->href());
    if (!manifest) return error_outcome(messages::check_failed(manifest.error()));
    auto offer = read_manifest(std::string_view(reinterpret_cast<const char*>(manifest->data()), manifest->size()),
                               m_config.platform_keys, *installed);
    if (!offer) return error_outcome(messages::check_failed(offer.error()));

    if (!*offer) {
        if (manual) {
            m_dialogs.ask(std::string(PRODUCT_NAME), messages::latest(m_config.installed_version),
                          std::string(messages::OK), std::nullopt);
        }
        return outcome("latest");
    }
    const UpdateOffer& update = **offer;
    std::string notes;
    if (update.notes) {
        const auto trimmed = trim_unicode_whitespace(*update.notes);
        if (!trimmed.empty()) notes = messages::notes_part(trimmed);
    }
    // "Nanti" is the default: Enter postpones, and only a deliberate choice updates.
    // Installing closes and restarts the POS, so Esc, Alt+F4 and the close box, which a
    // cashier presses mid-sale to get a pop-up out of the way, postpone as well.
    const auto answer = m_dialogs.ask(std::string(messages::AVAILABLE_TITLE),
                                      messages::available(update.version.text(), m_config.installed_version, notes),
                                      std::string(messages::LATER), std::string(messages::UPDATE_NOW));
    if (answer != platform::DialogAnswer::SecondButton) {
        Json json = outcome("postponed");
        json["version"] = update.version.text();
        return json;
    }
    return install(update, *key);
}

Json Updater::install(const UpdateOffer& update, const PublicKey& key) {
    Status installed = [&]() -> Status {
        auto program = m_http.download(update.url, DOWNLOAD_IDLE_TIMEOUT, MAX_DOWNLOAD_BYTES);
        if (!program) return tl::unexpected(program.error());
        const auto comment = verify_signature(key, update.signature, *program);
        if (!comment) return tl::unexpected(comment.error());
        if (!comment_names_release(*comment, update.version, update.platform_key)) {
            return fail(messages::not_this_release(update.version.text(), update.platform_key));
        }
        auto installed = m_installer.install(*program);
        if (installed) return {};
        const auto& error = installed.error();
        return fail(error.step == platform::InstallStep::Start ? messages::start_failed(error.detail) : error.detail);
    }();
    if (installed) {
        m_installer.restart();
        return outcome("latest");
    }
    m_dialogs.ask(std::string(messages::FAILED_TITLE), messages::failed(installed.error(), m_config.download_page),
                  std::string(messages::OK), std::nullopt);
    return error_outcome(installed.error());
}

UpdateSchedule::UpdateSchedule(Runtime& runtime, Updater& updater, std::chrono::milliseconds first_delay,
                               std::chrono::milliseconds interval)
    : m_runtime(runtime), m_updater(updater), m_first_delay(first_delay), m_interval(interval) {}

void UpdateSchedule::start() { arm(m_first_delay); }

void UpdateSchedule::arm(std::chrono::milliseconds delay) {
    auto timer = std::make_shared<asio::steady_timer>(m_runtime.workers(), delay);
    timer->async_wait([this, timer](const asio::error_code& error) {
        if (error) return;
        // The check waits for dialogs and downloads, so it runs on the blocking pool; the
        // next wait starts when it has ended.
        m_runtime.spawn_blocking([this] {
            m_updater.check_for_update(false);
            arm(m_interval);
        });
    });
}

}  // namespace qova::updater
