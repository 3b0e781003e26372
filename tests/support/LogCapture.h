#pragma once

#include "support/TempDirectory.h"

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace zentravik::testing {

struct LogRecord {
    std::string level;  // as written: "debug", "info", "warning", "error"
    std::string text;
};

bool operator==(const LogRecord& a, const LogRecord& b);
bool operator!=(const LogRecord& a, const LogRecord& b);
void PrintTo(const LogRecord& record, std::ostream* os);  // for GoogleTest's messages

// Points the event log at driver.log in a fresh temporary directory and switches it on for
// the lifetime of the object; records() reads back what was written after the opening record.
// Logger::shutdown (and so the facade's reset_for_tests) clears the path override: create the
// capture after such a reset, or a later switch-on writes to the real default path.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::filesystem::path path() const;
    std::vector<LogRecord> records() const;
    std::vector<std::string> texts() const;

private:
    TempDirectory directory_;
};

// Every line of a log file in the layout "[date time] [zentravik] [level] text", in order.
// A line without that layout is kept whole as the text of a record with an empty level.
std::vector<LogRecord> parse_log_file(const std::filesystem::path& file);

}  // namespace zentravik::testing
