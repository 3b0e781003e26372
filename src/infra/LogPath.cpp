#include "infra/LogPath.h"

#include <cstdlib>
#include <utility>

namespace zentravik::infra {

namespace {

std::optional<std::filesystem::path> g_path_override;

}  // namespace

const std::optional<std::filesystem::path>& log_path_override()
{
    return g_path_override;
}

void set_log_path_override(std::optional<std::filesystem::path> path)
{
    g_path_override = std::move(path);
}

void clear_log_path_override()
{
    g_path_override.reset();
}

#ifndef _WIN32

std::filesystem::path default_log_path()
{
    if (g_path_override) return *g_path_override;
    // An empty HOME still counts as set: the log then lands relative to the current directory.
    if (const char* home = std::getenv("HOME")) {
        return std::filesystem::path(home) / ".local" / "share" / "Zentravik" / "driver.log";
    }
    return std::filesystem::temp_directory_path() / "Zentravik" / "driver.log";
}

std::string narrow_log_path(const std::filesystem::path& path)
{
    return path.string();
}

#endif

}  // namespace zentravik::infra
