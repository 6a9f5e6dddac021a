#pragma once

// Arguments of one command call, decoded by the command table's types before the
// command runs, so that a handler only ever sees well-typed values.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "bridge/command_table.hpp"
#include "common/json.hpp"
#include "common/result.hpp"
#include "pin/pin_account.hpp"
#include "print/printer_config.hpp"

namespace qova::bridge {

class CommandArgs {
public:
    using Value = std::variant<std::string, std::optional<print::PrinterConfig>, pin::PinAccount>;

    const std::string& string(std::string_view key) const { return std::get<std::string>(m_values.at(key)); }
    const std::optional<print::PrinterConfig>& printer_config(std::string_view key) const {
        return std::get<std::optional<print::PrinterConfig>>(m_values.at(key));
    }
    const pin::PinAccount& pin_account(std::string_view key) const {
        return std::get<pin::PinAccount>(m_values.at(key));
    }

private:
    friend Result<CommandArgs> decode_args(const CommandSpec& command, const Json& args);
    std::map<std::string_view, Value, std::less<>> m_values;
};

// Keys the command does not use are ignored. The error is the page's
// "invalid args `key` for command `name`: description" text.
[[nodiscard]] Result<CommandArgs> decode_args(const CommandSpec& command, const Json& args);

}  // namespace qova::bridge
