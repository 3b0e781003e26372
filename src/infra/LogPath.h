#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zentravik::infra {

// The override when one is set, else the platform's place for driver.log. Reads the
// environment on every call and creates nothing.
std::filesystem::path default_log_path();

void set_log_path_override(std::optional<std::filesystem::path> path);
void clear_log_path_override();

// The path as the narrow file name the log opens: on Windows in the process's code page (the
// ANSI code page, or UTF-8 when the process runs in UTF-8 mode), elsewhere the path's own bytes.
std::string narrow_log_path(const std::filesystem::path& path);

// The override as last set; shared by every platform's default_log_path.
const std::optional<std::filesystem::path>& log_path_override();

}  // namespace zentravik::infra
