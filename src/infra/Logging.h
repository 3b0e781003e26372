#pragma once

#include "zentravik/DriverTypes.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace zentravik::infra {

// 0 trace, 1 debug, 2 info, 3 warning, 4 error; any other value is written as info.
enum LogLevel : int {
    kLogTrace = 0,
    kLogDebug = 1,
    kLogInfo = 2,
    kLogWarning = 3,
    kLogError = 4,
};

class Logger {
public:
    static void initialize(bool event_logging);
    static void set_force_debug_logging(bool on);
    static bool force_debug_logging();
    static bool is_enabled();
    static void ensure_active();
    static std::filesystem::path active_log_path();
    static void log(LogLevel level, const std::string& text);
    // Whether `log` at this level would write a record, with the log switched on first as `log`
    // does; callers ask before they build a record's text.
    static bool enabled(LogLevel level);
    static void log_driver_error(std::string_view context, const DriverError& error);
    static void shutdown();
    // Writes buffered records (debug records wait for the next info record) to the file; for
    // readers of the file such as tests. Does nothing while the log is off.
    static void flush();
};

// Writes the record whose text `make_text()` gives, building the text only when the record
// would be written.
template <typename MakeText>
void log_lazily(LogLevel level, MakeText&& make_text)
{
    if (Logger::enabled(level)) Logger::log(level, make_text());
}

}  // namespace zentravik::infra
