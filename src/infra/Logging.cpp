#include "infra/Logging.h"

#include "infra/Locale.h"
#include "infra/LogPath.h"
#include "infra/TextConversion.h"

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>

#include <cstddef>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

namespace zentravik::infra {

namespace {

constexpr const char* kLoggerName = "zentravik";
constexpr std::size_t kMaxLogFileBytes = 1048576;
// Counts the older files kept beside the current one, so the log can take about 4 MiB in all.
constexpr std::size_t kRotatingFileCount = 3;

std::shared_ptr<spdlog::logger> g_logger;
bool g_event_logging = false;
bool g_force_debug = false;
std::filesystem::path g_active_log_path;

// Flushes first, as debug records may still be buffered. The registry holds a reference of its
// own, so resetting g_logger alone would keep the file open.
void drop_logger()
{
    if (!g_logger) return;
    g_logger->flush();
    spdlog::drop(kLoggerName);
    g_logger.reset();
}

// The cast turns a negative level into a large number, so -1 reaches the default and is written as
// info, like kLogInfo itself.
spdlog::level::level_enum spdlog_level(LogLevel level)
{
    switch (static_cast<unsigned>(level)) {
    case kLogTrace: return spdlog::level::trace;
    case kLogDebug: return spdlog::level::debug;
    case kLogWarning: return spdlog::level::warn;
    case kLogError: return spdlog::level::err;
    default: return spdlog::level::info;
    }
}

void create_logger()
{
    const std::filesystem::path path = default_log_path();
    // A failure to create the directory is not acted on here; if the file then cannot be opened,
    // the sink throws and initialize() leaves the log off.
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);

    const std::string narrow_path = narrow_log_path(path);
    auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        narrow_path, kMaxLogFileBytes, kRotatingFileCount, false);
    g_logger = std::make_shared<spdlog::logger>(kLoggerName, std::move(sink));
    g_logger->set_level(spdlog::level::debug);
    g_logger->flush_on(spdlog::level::info);
    spdlog::set_default_logger(g_logger);
    g_active_log_path = path;

    if (g_force_debug) {
        g_logger->warn("Temporary force debug logging is ON: {} (EventLogging={})", narrow_path,
                       g_event_logging ? "true" : "false");
    } else {
        g_logger->info("Zentravik driver event logging enabled: {}", narrow_path);
    }
}

}  // namespace

void Logger::initialize(bool event_logging)
{
    g_event_logging = event_logging;
    // A switch-on always builds a fresh logger, so the file is reopened and the opening record
    // written again.
    drop_logger();
    if (!g_event_logging && !g_force_debug) return;
    try {
        create_logger();
    } catch (const spdlog::spdlog_ex&) {
        g_active_log_path.clear();
        drop_logger();
    } catch (const std::filesystem::filesystem_error&) {
        // No place for the log could be named (no home and no temporary directory): the log
        // stays off, as for a file that cannot be opened; the callers have no failure path.
        g_active_log_path.clear();
        drop_logger();
    }
}

void Logger::set_force_debug_logging(bool on)
{
    g_force_debug = on;
    if (g_force_debug || g_event_logging) {
        initialize(g_event_logging);
        return;
    }
    drop_logger();
}

bool Logger::force_debug_logging()
{
    return g_force_debug;
}

bool Logger::is_enabled()
{
    return (g_event_logging || g_force_debug) && g_logger != nullptr;
}

// After a failed open the switches stay on without a logger, so each later log() call tries to
// open the file again.
void Logger::ensure_active()
{
    if ((g_event_logging || g_force_debug) && !g_logger) initialize(g_event_logging);
}

std::filesystem::path Logger::active_log_path()
{
    return g_active_log_path;
}

bool Logger::enabled(LogLevel level)
{
    ensure_active();
    return g_logger && g_logger->should_log(spdlog_level(level));
}

void Logger::log(LogLevel level, const std::string& text)
{
    ensure_active();
    if (!g_logger) return;
    // Passed as the finished text, never as a format string: braces stay as they are.
    g_logger->log(spdlog_level(level), spdlog::string_view_t(text));
}

void Logger::log_driver_error(std::string_view context, const DriverError& error)
{
    if (!enabled(kLogError)) return;
    const std::string detail = error.message.empty()
                                   ? ErrorRegistry::narrow_description(error.code)
                                   : wide_to_utf8(error.message);
    std::string text(context);
    text += ": code=";
    text += std::to_string(static_cast<unsigned>(error.code));
    text += ' ';
    text += detail;
    log(kLogError, text);
}

void Logger::flush()
{
    if (g_logger) g_logger->flush();
}

void Logger::shutdown()
{
    g_event_logging = false;
    g_force_debug = false;
    drop_logger();
    g_active_log_path.clear();
    clear_log_path_override();
}

}  // namespace zentravik::infra
