/*
 * Turns the driver's log file back into records that a test can compare. A LogCapture directs the
 * logger to a file in its temporary directory and starts it; records() flushes, reads the whole
 * file anew and splits each line into level and text, and texts() keeps just the texts.
 */
#include "support/LogCapture.h"

#include "infra/LogPath.h"
#include "infra/Logging.h"

#include <fstream>

namespace zentravik::testing {

namespace {

std::string strip_carriage_return(std::string line)
{
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

LogRecord parse_line(const std::string& line)
{
    static const std::string kLoggerField = "] [zentravik] [";
    // "[date time] [zentravik] [info] ready" gives {"info", "ready"}. The level ends at the first
    // "] " after it, so brackets in the text do no harm.
    const std::size_t logger_at = line.find(kLoggerField);
    if (line.empty() || line.front() != '[' || logger_at == std::string::npos) return {"", line};
    const std::size_t level_at = logger_at + kLoggerField.size();
    const std::size_t level_end = line.find("] ", level_at);
    if (level_end == std::string::npos) return {"", line};
    return {line.substr(level_at, level_end - level_at), line.substr(level_end + 2)};
}

}  // namespace

bool operator==(const LogRecord& a, const LogRecord& b)
{
    return a.level == b.level && a.text == b.text;
}

bool operator!=(const LogRecord& a, const LogRecord& b)
{
    return !(a == b);
}

void PrintTo(const LogRecord& record, std::ostream* os)
{
    *os << "{\"" << record.level << "\", \"" << record.text << "\"}";
}

std::vector<LogRecord> parse_log_file(const std::filesystem::path& file)
{
    std::vector<LogRecord> records;
    // Binary mode leaves "\r\n" as it is on Windows too, so the "\r" is stripped by hand. A file
    // that cannot be opened gives no records.
    std::ifstream in(file, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) records.push_back(parse_line(strip_carriage_return(line)));
    return records;
}

LogCapture::LogCapture() : directory_("zentravik-log")
{
    // The override has to be in place before initialize() opens the log.
    infra::set_log_path_override(path());
    infra::Logger::initialize(true);
}

LogCapture::~LogCapture()
{
    // Closes the file before the directory goes, which Windows needs.
    infra::Logger::shutdown();
}

std::filesystem::path LogCapture::path() const
{
    return directory_.path() / "driver.log";
}

std::vector<LogRecord> LogCapture::records() const
{
    // Debug records wait in the file buffer until the next info record.
    infra::Logger::flush();
    std::vector<LogRecord> all = parse_log_file(path());
    // Drops the logger's opening record, so tests see just what they caused.
    if (!all.empty()) all.erase(all.begin());
    return all;
}

std::vector<std::string> LogCapture::texts() const
{
    std::vector<std::string> result;
    for (const LogRecord& record : records()) result.push_back(record.text);
    return result;
}

}  // namespace zentravik::testing
