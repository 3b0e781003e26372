/*
 * Changes one environment variable for the lifetime of an object: the constructor reads the
 * present state before overwriting it, and the destructor writes that state back through the same
 * function.
 */
#include "support/ScopedEnvironment.h"

#include <cstdlib>
#include <utility>

namespace zentravik::testing {

void set_environment(const std::string& name, const std::optional<std::string>& value)
{
#ifdef _WIN32
    // "NAME=" removes the variable: the Windows run time cannot hold an empty value.
    const std::string assignment = name + "=" + value.value_or("");
    _putenv(assignment.c_str());
#else
    if (value) {
        setenv(name.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name.c_str());
    }
#endif
}

namespace {

std::optional<std::string> current_value(const std::string& name)
{
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    // Copied at once, because a later change to the environment may invalidate the pointer getenv
    // returned.
    return std::string(value);
}

}  // namespace

// name_ is declared before saved_, so the lookup already sees the moved-in name.
ScopedEnvironment::ScopedEnvironment(std::string name, std::optional<std::string> value)
    : name_(std::move(name)), saved_(current_value(name_))
{
    set_environment(name_, value);
}

ScopedEnvironment::~ScopedEnvironment()
{
    set_environment(name_, saved_);
}

}  // namespace zentravik::testing
