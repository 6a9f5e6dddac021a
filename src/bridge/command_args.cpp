/*
 * Checks a call's JSON arguments against its table entry, one ArgSpec at a time, and collects the
 * typed values under their keys. The first argument that fails ends the decoding with an error
 * naming the key and the command, so a handler never gets a partly filled CommandArgs.
 */
#include "bridge/command_args.hpp"

#include "bridge/messages.hpp"
#include "common/json_decode.hpp"

namespace qova::bridge {

namespace {

namespace jd = json_decode;

Result<CommandArgs::Value> decode_one(const Json& args, const ArgSpec& spec) {
    const Json* value = jd::member(args, spec.key);
    switch (spec.type) {
        case ArgType::String: {
            if (!value) return fail("missing field `" + std::string(spec.key) + "`");
            auto text = jd::string(*value);
            if (!text) return tl::unexpected(text.error());
            return CommandArgs::Value(std::move(*text));
        }
        case ArgType::OptionalPrinterConfig: {
            // Absent and null both give an empty optional that is still stored, so
            // printer_config() finds the key and does not throw.
            if (!value || value->is_null()) return CommandArgs::Value(std::optional<print::PrinterConfig>());
            auto config = print::printer_config_from_json(*value);
            if (!config) return tl::unexpected(config.error());
            return CommandArgs::Value(std::optional<print::PrinterConfig>(std::move(*config)));
        }
        case ArgType::PinAccount: {
            if (!value) return fail("missing field `" + std::string(spec.key) + "`");
            auto account = pin::pin_account_from_json(*value);
            if (!account) return tl::unexpected(account.error());
            return CommandArgs::Value(std::move(*account));
        }
    }
    return fail("unsupported argument type");
}

}  // namespace

Result<CommandArgs> decode_args(const CommandSpec& command, const Json& args) {
    CommandArgs decoded;
    for (const auto& spec : command.args) {
        auto value = decode_one(args, spec);
        if (!value) return fail(messages::invalid_args(spec.key, command.name, value.error()));
        // The map keeps a view of the key, not a copy, so the key's text must outlive the result;
        // the table's keys are string literals.
        decoded.m_values.emplace(spec.key, std::move(*value));
    }
    return decoded;
}

}  // namespace qova::bridge
