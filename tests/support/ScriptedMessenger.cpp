/*
 * Plays the far side of a datagram exchange from a queue of steps, moving a shared virtual clock
 * instead of waiting. Sends are numbered and recorded unless a failure is set for their number.
 * Receives log their start time, then take the front step or, with the queue empty, ask the
 * responder about the last datagram that was sent successfully. Silent calls end in time_out,
 * which charges the full wait to the clock.
 */
#include "support/ScriptedMessenger.h"

#include "infra/Locale.h"

#include <utility>

namespace zentravik::testing {
namespace {

// Low byte first whatever the host's byte order: 0x0102 becomes 02 01.
void append_le16(std::string& out, std::uint16_t value)
{
    out.push_back(static_cast<char>(value & 0xFFu));
    out.push_back(static_cast<char>(value >> 8));
}

void append_le32(std::string& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFFu));
    }
}

}  // namespace

std::string ok_answer()
{
    return std::string(1, '\x02');
}

std::string ok_answer(std::uint16_t index)
{
    std::string out(1, '\x02');
    append_le16(out, index);
    return out;
}

// total is written as given and not checked against the payload, so one answer can carry part of a
// larger whole. Index 1, total 5 and payload "ab" give 01 FF 01 00 05 00 00 00 61 62.
std::string data_answer(std::uint16_t index, std::uint32_t total, std::string_view payload)
{
    std::string out("\x01\xFF", 2);
    append_le16(out, index);
    append_le32(out, total);
    out.append(payload);
    return out;
}

std::string error_answer(std::string_view text)
{
    // Built by count because a literal holding only a zero byte would be read as an empty C
    // string.
    std::string out(1, '\x00');
    out.append(text);
    return out;
}

ScriptedMessenger::ScriptedMessenger(VirtualClock& clock) : clock_(clock)
{
}

ScriptedMessenger& ScriptedMessenger::answer(std::string datagram, std::uint64_t delay_ms)
{
    script_.push_back(Step{StepKind::Deliver, std::move(datagram), delay_ms, std::nullopt,
                           std::nullopt});
    return *this;
}

ScriptedMessenger& ScriptedMessenger::silence(std::size_t calls)
{
    for (std::size_t i = 0; i < calls; ++i) {
        script_.push_back(Step{StepKind::Silence, {}, 0, std::nullopt, std::nullopt});
    }
    return *this;
}

ScriptedMessenger& ScriptedMessenger::fail_receive(DriverError error)
{
    script_.push_back(Step{StepKind::Fail, {}, 0, std::nullopt, std::move(error)});
    return *this;
}

ScriptedMessenger& ScriptedMessenger::fail_send(std::size_t send_number, DriverError error)
{
    send_failures_.insert_or_assign(send_number, std::move(error));
    return *this;
}

void ScriptedMessenger::set_responder(Responder responder)
{
    responder_ = std::move(responder);
}

MaybeError ScriptedMessenger::send(std::string_view datagram)
{
    // The number is used up even when the send fails. A failed send leaves last_sent_ alone, so
    // the responder still sees the earlier datagram.
    const std::size_t number = send_count_++;
    const auto failure = send_failures_.find(number);
    if (failure != send_failures_.end()) {
        return failure->second;
    }
    last_sent_ = std::string(datagram);
    sent_.push_back(SentDatagram{last_sent_, clock_.elapsed_ms()});
    return std::nullopt;
}

Result<std::string> ScriptedMessenger::receive(unsigned timeout_ms)
{
    receives_.push_back(ReceiveCall{clock_.elapsed_ms(), timeout_ms});
    if (script_.empty()) {
        if (!responder_) {
            return time_out(timeout_ms);
        }
        std::optional<std::string> reply = responder_(last_sent_);
        if (!reply) {
            return time_out(timeout_ms);
        }
        return std::move(*reply);
    }
    Step& step = script_.front();
    switch (step.kind) {
    case StepKind::Deliver: return deliver(step, timeout_ms);
    case StepKind::Silence: script_.pop_front(); return time_out(timeout_ms);
    case StepKind::Fail: {
        // Moved out first, since pop_front destroys the step that the reference points at.
        DriverError error = std::move(*step.error);
        script_.pop_front();
        return error;
    }
    }
    return time_out(timeout_ms);
}

Result<std::string> ScriptedMessenger::deliver(Step& step, unsigned timeout_ms)
{
    const std::uint64_t now = clock_.elapsed_ms();
    // The arrival is fixed once, so repeated calls wait for the same moment. With a delay of 150
    // and time-outs of 100, a call at 0 fixes 150 and times out; the next, starting at 100, moves
    // the clock by 50 and delivers.
    if (!step.arrival_ms) {
        step.arrival_ms = now + step.delay_ms;
    }
    // The step stays at the front here, ready for the next call. An arrival exactly at the
    // deadline is still delivered.
    if (*step.arrival_ms > now + timeout_ms) {
        return time_out(timeout_ms);
    }
    if (*step.arrival_ms > now) {
        clock_.advance_ms(*step.arrival_ms - now);
    }
    std::string datagram = std::move(step.datagram);
    script_.pop_front();
    return datagram;
}

Result<std::string> ScriptedMessenger::time_out(unsigned timeout_ms)
{
    clock_.advance_ms(timeout_ms);
    return DriverError{DriverErrorCode::ExchangeFailed, infra::Locale::get(infra::MessageId{12})};
}

const std::vector<SentDatagram>& ScriptedMessenger::sent() const
{
    return sent_;
}

const std::vector<ReceiveCall>& ScriptedMessenger::receives() const
{
    return receives_;
}

std::size_t ScriptedMessenger::pending_steps() const
{
    return script_.size();
}

}  // namespace zentravik::testing
