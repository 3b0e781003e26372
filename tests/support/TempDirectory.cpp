/*
 * Creates a directory named from the prefix, a clock reading and a counter, trying up to 100
 * names, and deletes the whole tree on destruction.
 */
#include "support/TempDirectory.h"

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <system_error>

namespace zentravik::testing {

namespace {

std::filesystem::path create_unique_directory(const std::string& prefix)
{
    // Shared across calls, so two that read the same clock value still get different names.
    static std::atomic<unsigned> counter{0};
    const auto stamp = std::chrono::system_clock::now().time_since_epoch().count();
    const std::filesystem::path base = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::filesystem::path candidate =
            base / (prefix + "-" + std::to_string(stamp) + "-" + std::to_string(counter++));
        std::error_code ec;
        // False also when the directory already exists, so an existing one is never adopted.
        if (std::filesystem::create_directory(candidate, ec)) return candidate;
    }
    throw std::runtime_error("cannot create a temporary directory for " + prefix);
}

}  // namespace

TempDirectory::TempDirectory(const std::string& prefix) : path_(create_unique_directory(prefix)) {}

TempDirectory::~TempDirectory()
{
    // Taking an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace zentravik::testing
