#pragma once

// A network printer on the loopback interface, for one connection: it takes the job,
// misbehaves as a printer on a shop's network does, or answers status requests. It
// speaks TCP through asio, so that both editions' tests drive their own connection code
// against the same peer. It binds 127.0.0.1 or ::1 and nothing else.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "print/escpos/escpos.hpp"
#include "status_printer_end.hpp"

namespace qova::test_support {

class LoopbackPrinter {
public:
    enum class Mode {
        Capture,              // takes everything until the sender closes
        NeverRead,            // accepts, then reads nothing: the sender's buffers fill up
        CloseAfterFirstRead,  // takes one piece, then resets, like a printer switched off mid-job
        NeverAccept,          // its accept queue is full: a connection attempt is never answered
    };
    enum class Family { V4, V6 };

    // `port` 0 lets the system choose one.
    explicit LoopbackPrinter(Mode mode, Family family = Family::V4, std::uint16_t port = 0);
    // Takes everything, answering status requests as a printer in the state `status` would.
    explicit LoopbackPrinter(Reply status);
    ~LoopbackPrinter();
    LoopbackPrinter(const LoopbackPrinter&) = delete;
    LoopbackPrinter& operator=(const LoopbackPrinter&) = delete;

    // False when the address could not be had (no IPv6, or the port is taken).
    bool bound() const;
    std::uint16_t port() const;
    // As a printer's settings name it: "127.0.0.1:port" or "[::1]:port".
    std::string address() const;

    // What arrived, once the connection ended (or after a minute, so that a sender that
    // never ends fails the test instead of hanging it).
    print::Bytes received();
    // The status requests and the job as the printer told them apart.
    StatusPrinterEnd status_end();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace qova::test_support
