/*
 * Checks where the driver log is placed when nothing, an override or a changed environment decides
 * it. An override comes first, then the home directory, then the temporary directory, and a place
 * that cannot be named ends in an exception. The override outlives a single call, so the fixture
 * clears it around every test, while environment variables are replaced through scoped objects.
 */
#include "infra/LogPath.h"

#include "support/ScopedEnvironment.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using zentravik::infra::clear_log_path_override;
using zentravik::infra::default_log_path;
using zentravik::infra::set_log_path_override;
using zentravik::testing::ScopedEnvironment;
using zentravik::testing::TempDirectory;

class LogPathTest : public ::testing::Test {
protected:
    void SetUp() override { clear_log_path_override(); }
    void TearDown() override { clear_log_path_override(); }
};

TEST_F(LogPathTest, OverrideIsReturnedUnchangedUntilCleared)
{
    // Taken while no override is set, so it is the value that both ways of clearing,
    // `std::nullopt` and the clear function, must bring back.
    const std::filesystem::path computed = default_log_path();
    const std::filesystem::path custom = std::filesystem::path("var") / "log" / "custom.log";

    set_log_path_override(custom);
    EXPECT_EQ(default_log_path(), custom);
    set_log_path_override(std::filesystem::path("other.log"));
    EXPECT_EQ(default_log_path(), std::filesystem::path("other.log"));

    set_log_path_override(std::nullopt);
    EXPECT_EQ(default_log_path(), computed);

    set_log_path_override(custom);
    clear_log_path_override();
    EXPECT_EQ(default_log_path(), computed);
}

TEST_F(LogPathTest, ComputingThePathCreatesNothing)
{
    TempDirectory home("zentravik-home");
#ifdef _WIN32
    ScopedEnvironment local_app_data("LOCALAPPDATA", home.path().string());
#else
    ScopedEnvironment home_variable("HOME", home.path().string());
#endif
    const std::filesystem::path path = default_log_path();
    EXPECT_EQ(path.filename(), "driver.log");
    EXPECT_EQ(path.parent_path().filename(), "Zentravik");
    // The caller has to create the directory; asking for the path must leave the disk untouched,
    // including intermediate directories under the home.
    EXPECT_FALSE(std::filesystem::exists(path.parent_path()));
    EXPECT_TRUE(std::filesystem::is_empty(home.path()));
}

#ifndef _WIN32

TEST_F(LogPathTest, UnderTheHomeDirectory)
{
    struct Case {
        const char* home;
        const char* expected;
    };
    // An empty HOME still counts as set and gives a relative path; it does not fall back to the
    // temporary directory. A trailing slash must not be doubled.
    const Case cases[] = {
        {"/home/user", "/home/user/.local/share/Zentravik/driver.log"},
        {"/home/user/", "/home/user/.local/share/Zentravik/driver.log"},
        {"", ".local/share/Zentravik/driver.log"},
        {"relative", "relative/.local/share/Zentravik/driver.log"},
    };
    ScopedEnvironment tmpdir("TMPDIR", "/nonexistent-tmp");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.home);
        ScopedEnvironment home("HOME", std::string(c.home));
        EXPECT_EQ(default_log_path().native(), c.expected);
    }
}

TEST_F(LogPathTest, UnderTheTemporaryDirectoryWithoutHome)
{
    ScopedEnvironment home("HOME", std::nullopt);
    // The standard temporary directory lookup reads these four variables before it settles on
    // /tmp, so one left set on the build machine would change the result.
    ScopedEnvironment tmpdir("TMPDIR", std::nullopt);
    ScopedEnvironment tmp("TMP", std::nullopt);
    ScopedEnvironment temp("TEMP", std::nullopt);
    ScopedEnvironment tempdir("TEMPDIR", std::nullopt);
    EXPECT_EQ(default_log_path().native(), "/tmp/Zentravik/driver.log");

    TempDirectory directory("zentravik-tmpdir");
    ScopedEnvironment own_tmpdir("TMPDIR", directory.path().string());
    EXPECT_EQ(default_log_path(), directory.path() / "Zentravik" / "driver.log");
}

TEST_F(LogPathTest, OverrideWinsOverHome)
{
    ScopedEnvironment home("HOME", std::string("/home/user"));
    set_log_path_override(std::filesystem::path("/var/log/custom.log"));
    EXPECT_EQ(default_log_path().native(), "/var/log/custom.log");
}

TEST_F(LogPathTest, NoHomeAndNoUsableTemporaryDirectoryThrows)
{
    ScopedEnvironment home("HOME", std::nullopt);
    // Set to a missing directory rather than unset, because unset would fall back to /tmp and give
    // a valid path.
    ScopedEnvironment tmpdir("TMPDIR", std::string("/nonexistent-zentravik-tmp"));
    EXPECT_THROW(default_log_path(), std::filesystem::filesystem_error);
}

#endif

}  // namespace
