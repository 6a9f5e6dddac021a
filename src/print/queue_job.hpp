#pragma once

// A job through a spooler queue: the queue is asked first, the job is followed until the
// spooler says it is printed, and a job that does not print in time is taken back so
// that it never prints later (a receipt an hour late, a drawer opening at an empty till).

#include <chrono>
#include <cstdint>
#include <span>
#include <string_view>

#include "common/result.hpp"
#include "platform/printer_ports.hpp"
#include "print/print_session.hpp"
#include "print/queue_verdict.hpp"

namespace qova::print {

// How long a job may take to print before it is taken back; the cashier's text names it.
inline constexpr std::chrono::seconds QUEUE_JOB_WAIT{20};
// The spooler is asked no more often than this while a job is followed.
inline constexpr std::chrono::milliseconds QUEUE_LOOK_EVERY{100};

[[nodiscard]] Status print_through_queue(platform::PrinterPorts& ports, std::string_view printer,
                                         std::span<const std::uint8_t> bytes, JobKind kind, PrintSession& session);

}  // namespace qova::print
