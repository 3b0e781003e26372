/*
 * Answers transport calls from memory: each scriptable operation goes through next_step, which
 * logs the call and takes the oldest step queued for that operation, and falls back to its default
 * result when no step is left. Connecting and disconnecting change the flag only on success, so a
 * scripted failure leaves the state as it was. is_connected is logged but takes no step.
 */
#include "support/ScriptedTransport.h"

#include "infra/TextConversion.h"

#include <stdexcept>
#include <utility>

namespace zentravik::testing {

namespace {

std::string with_argument(const char* operation, std::wstring const& argument)
{
    return std::string(operation) + " " + infra::wide_to_utf8(argument);
}

}  // namespace

ScriptedTransport& ScriptedTransport::fail(Operation operation, DriverError error)
{
    script_[operation].push_back({false, std::move(error)});
    return *this;
}

ScriptedTransport& ScriptedTransport::throw_next(Operation operation)
{
    // The error is never returned, because next_step throws first.
    script_[operation].push_back({true, {DriverErrorCode::None, {}}});
    return *this;
}

ScriptedTransport& ScriptedTransport::set_description(std::wstring description)
{
    description_ = std::move(description);
    return *this;
}

ScriptedTransport& ScriptedTransport::set_table(std::wstring table)
{
    table_ = std::move(table);
    return *this;
}

void ScriptedTransport::set_connected(bool connected)
{
    // Sets the state without logging a call or using up a step.
    connected_ = connected;
}

MaybeError ScriptedTransport::next_step(Operation operation, std::string call) const
{
    // Logged before the step is looked up, so a call that fails or throws still shows in calls().
    calls_.push_back(std::move(call));
    std::deque<Step>& steps = script_[operation];
    if (steps.empty()) return std::nullopt;
    Step step = std::move(steps.front());
    // Removed before the throw, so an exception hits one call only: fail followed by throw_next
    // gives an error, then an exception, then success.
    steps.pop_front();
    if (step.throws) throw std::runtime_error("scripted exception");
    return std::move(step.error);
}

MaybeError ScriptedTransport::connect(std::wstring const& device_id)
{
    MaybeError error = next_step(Operation::Connect, with_argument("connect", device_id));
    if (!error) connected_ = true;
    return error;
}

MaybeError ScriptedTransport::disconnect()
{
    MaybeError error = next_step(Operation::Disconnect, "disconnect");
    if (!error) connected_ = false;
    return error;
}

bool ScriptedTransport::is_connected() const
{
    calls_.push_back("is_connected");
    return connected_;
}

Result<TestResult> ScriptedTransport::test(std::wstring const& device_id)
{
    if (MaybeError error = next_step(Operation::Test, with_argument("test", device_id))) {
        return std::move(*error);
    }
    return TestResult{true, description_};
}

MaybeError ScriptedTransport::upload(std::wstring const& xml, PacketKind kind)
{
    const std::string call = "upload " + std::to_string(static_cast<unsigned>(kind)) + " " +
                             infra::wide_to_utf8(xml);
    // The connected flag is not consulted, so an unscripted upload succeeds even while
    // disconnected.
    return next_step(Operation::Upload, call);
}

Result<std::wstring> ScriptedTransport::download(std::wstring const& device_id)
{
    if (MaybeError error = next_step(Operation::Download, with_argument("download", device_id))) {
        return std::move(*error);
    }
    return table_;
}

MaybeError ScriptedTransport::clear(std::wstring const& device_id)
{
    return next_step(Operation::Clear, with_argument("clear", device_id));
}

const std::vector<std::string>& ScriptedTransport::calls() const
{
    return calls_;
}

}  // namespace zentravik::testing
