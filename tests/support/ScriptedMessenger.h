#pragma once

#include "support/VirtualClock.h"
#include "transport/IUdpMessenger.h"
#include "zentravik/DriverTypes.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zentravik::testing {

// Answer datagrams as the app writes them.
std::string ok_answer();
std::string ok_answer(std::uint16_t index);
std::string data_answer(std::uint16_t index, std::uint32_t total, std::string_view payload);
std::string error_answer(std::string_view text);

struct SentDatagram {
    std::string bytes;
    std::uint64_t at_ms;  // virtual time since the clock was made
};

struct ReceiveCall {
    std::uint64_t at_ms;
    unsigned timeout_ms;
};

// A datagram channel whose receive calls follow a script, on a virtual clock. Each receive call
// takes the next step; with the script used up it asks the responder, and without one it stays
// silent. Silence moves the clock by the whole time-out and reports code 503, as the real
// messenger does when nothing arrives.
class ScriptedMessenger final : public transport::IUdpMessenger {
public:
    // Asked with the last datagram sent; no value is silence.
    using Responder = std::function<std::optional<std::string>(std::string_view last_sent)>;

    explicit ScriptedMessenger(VirtualClock& clock);

    // A datagram that arrives delay_ms after the receive call that first reaches this step.
    // When that is beyond the call's time-out the call is silent and the datagram stays in
    // flight for the following calls (pauses in between count too).
    ScriptedMessenger& answer(std::string datagram, std::uint64_t delay_ms = 0);
    ScriptedMessenger& silence(std::size_t calls = 1);
    // A receive error, returned at once.
    ScriptedMessenger& fail_receive(DriverError error);
    // The send with this number (0 for the first) fails with the error and is not recorded.
    ScriptedMessenger& fail_send(std::size_t send_number, DriverError error);
    void set_responder(Responder responder);

    MaybeError send(std::string_view datagram) override;
    Result<std::string> receive(unsigned timeout_ms) override;

    const std::vector<SentDatagram>& sent() const;
    const std::vector<ReceiveCall>& receives() const;
    // Steps of the script not reached yet.
    std::size_t pending_steps() const;

private:
    enum class StepKind { Deliver, Silence, Fail };

    struct Step {
        StepKind kind;
        std::string datagram;
        std::uint64_t delay_ms = 0;
        std::optional<std::uint64_t> arrival_ms;
        std::optional<DriverError> error;
    };

    Result<std::string> deliver(Step& step, unsigned timeout_ms);
    Result<std::string> time_out(unsigned timeout_ms);

    VirtualClock& clock_;
    std::deque<Step> script_;
    std::map<std::size_t, DriverError> send_failures_;
    Responder responder_;
    std::size_t send_count_ = 0;
    std::string last_sent_;
    std::vector<SentDatagram> sent_;
    std::vector<ReceiveCall> receives_;
};

}  // namespace zentravik::testing
