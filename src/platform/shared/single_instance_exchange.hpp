#pragma once

// What a second launch and the running instance agree on, on every system: the time a
// launch waits and when it tries again, the limits the running instance keeps, how the
// arguments are written, and what a launch can learn. Each backend carries the text
// over its own channel (a Unix socket, a named pipe).

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/json.hpp"
#include "common/result.hpp"
#include "platform/single_instance.hpp"

namespace qova::platform::instance_exchange {

constexpr std::uint32_t MAX_MESSAGE = 1 << 20;
// How long a second launch waits for the running instance to take its arguments: long
// enough for a UI thread that is busy for a while (a credential prompt, a slow start).
constexpr auto ANSWER_WAIT = std::chrono::seconds(10);
// A launch whose connection the running instance closed unanswered (it had no room)
// tries again after this pause, within the same wait.
constexpr auto RETRY_PAUSE = std::chrono::milliseconds(100);
// A second launch sends its arguments at once; a connection that has not delivered them
// within this time is closed, so that idle connections cannot hold the running instance.
constexpr auto ARGUMENTS_DEADLINE = std::chrono::seconds(3);
// Connections the running instance serves at once.
constexpr std::uint32_t MAX_WAITING = 16;

enum class Handover {
    Delivered,         // the running instance took the arguments
    NobodyListening,   // nothing under the instance's name, or nothing listening there
    NotAnswering,      // a running instance that did not take the arguments in time
    OtherUser,         // something under the instance's name that another user owns
    ClosedUnanswered,  // the running instance closed the connection: try again
};

using Acquired = tl::expected<std::unique_ptr<SingleInstance>, InstanceError>;

inline tl::unexpected<InstanceError> failed(std::string detail) {
    return tl::unexpected(InstanceError{InstanceErrorKind::Failed, std::move(detail)});
}

// How a launch that offered its arguments ends: null when the running instance took
// them, an error when one runs but did not take them; nothing when no instance listens,
// so that this launch becomes the running instance. `channel` names the socket or pipe.
inline std::optional<Acquired> handover_result(Handover handover, std::string_view channel) {
    switch (handover) {
        case Handover::Delivered:
            return Acquired(std::unique_ptr<SingleInstance>());
        case Handover::NotAnswering:
        case Handover::ClosedUnanswered:
            return Acquired(tl::unexpected(InstanceError{InstanceErrorKind::NotAnswering, {}}));
        case Handover::OtherUser:
            return Acquired(failed(std::string(channel) + " is held by another user"));
        case Handover::NobodyListening:
            break;
    }
    return std::nullopt;
}

// The arguments as a JSON array of strings; text that is not UTF-8 is replaced. An
// activation token follows as a last member that is an object, which a running instance
// of an earlier version leaves out with every member that is not a string.
inline std::string encode_launch(const SecondLaunch& launch) {
    Json message = launch.args;
    if (!launch.activation_token.empty()) message.push_back({{"activation_token", launch.activation_token}});
    return message.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Null when the text is not an array: such a message is answered but delivers nothing.
// Members that are neither strings nor the activation token are left out.
inline std::optional<SecondLaunch> decode_launch(std::string_view text) {
    const Json parsed = Json::parse(text, nullptr, false);
    if (!parsed.is_array()) return std::nullopt;
    SecondLaunch launch;
    for (const auto& member : parsed) {
        if (member.is_string()) {
            launch.args.push_back(member.get<std::string>());
        } else if (member.is_object() && member.contains("activation_token") &&
                   member["activation_token"].is_string()) {
            launch.activation_token = member["activation_token"].get<std::string>();
        }
    }
    return launch;
}

// Runs `attempt(deadline)`, one connection that ends before `deadline`, again after
// RETRY_PAUSE for as long as it ends ClosedUnanswered and ANSWER_WAIT allows.
template <typename Attempt>
Result<Handover> hand_over_within_wait(Attempt attempt) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + ANSWER_WAIT;
    for (;;) {
        auto outcome = attempt(deadline);
        if (!outcome || *outcome != Handover::ClosedUnanswered) return outcome;
        if (Clock::now() + RETRY_PAUSE >= deadline) return Handover::NotAnswering;
        std::this_thread::sleep_for(RETRY_PAUSE);
    }
}

}  // namespace qova::platform::instance_exchange
