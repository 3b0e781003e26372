#pragma once

#include <optional>
#include <string>

namespace zentravik::testing {

// Sets (a value) or unsets (no value) one environment variable of the process and restores
// its earlier state when destroyed. Changes go through the C run time, which getenv reads.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, std::optional<std::string> value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

// Sets or unsets without restoring; ScopedEnvironment is the usual way.
void set_environment(const std::string& name, const std::optional<std::string>& value);

}  // namespace zentravik::testing
