#pragma once

#include <filesystem>
#include <string>

namespace zentravik::testing {

// A fresh, empty directory under the system's temporary directory, removed with everything in
// it when the object is destroyed.
class TempDirectory {
public:
    explicit TempDirectory(const std::string& prefix = "zentravik-test");
    ~TempDirectory();
    TempDirectory(const TempDirectory&) = delete;
    TempDirectory& operator=(const TempDirectory&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace zentravik::testing
