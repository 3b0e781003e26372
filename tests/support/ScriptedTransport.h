#pragma once

#include "transport/ITransport.h"

#include <deque>
#include <map>
#include <string>
#include <vector>

namespace zentravik::testing {

// A transport whose failures a test scripts and which records every call it receives. Unless
// scripted, each operation succeeds: connect connects, disconnect disconnects, test answers
// with the set description and download with the set table.
class ScriptedTransport final : public transport::ITransport {
public:
    enum class Operation { Connect, Disconnect, Test, Upload, Download, Clear };

    // The next call of the operation that reaches this step fails with the error; steps of one
    // operation are used in order.
    ScriptedTransport& fail(Operation operation, DriverError error);
    // The next call of the operation throws std::runtime_error.
    ScriptedTransport& throw_next(Operation operation);
    ScriptedTransport& set_description(std::wstring description);
    ScriptedTransport& set_table(std::wstring table);
    void set_connected(bool connected);

    MaybeError connect(std::wstring const& device_id) override;
    MaybeError disconnect() override;
    bool is_connected() const override;
    Result<TestResult> test(std::wstring const& device_id) override;
    MaybeError upload(std::wstring const& xml, PacketKind kind) override;
    Result<std::wstring> download(std::wstring const& device_id) override;
    MaybeError clear(std::wstring const& device_id) override;

    // Every call in order, in UTF-8: "connect AB12-CD34", "disconnect", "is_connected",
    // "test AB12-CD34", "upload 2 <table>" (the kind as a number), "download AB12-CD34",
    // "clear AB12-CD34".
    const std::vector<std::string>& calls() const;

private:
    struct Step {
        bool throws = false;
        DriverError error;
    };

    // The scripted error of the call, if any; throws when the step says so.
    MaybeError next_step(Operation operation, std::string call) const;

    mutable std::map<Operation, std::deque<Step>> script_;
    mutable std::vector<std::string> calls_;
    std::wstring description_ = L"Scripted app";
    std::wstring table_;
    bool connected_ = false;
};

}  // namespace zentravik::testing
