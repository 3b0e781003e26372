/*
 * Checks where the driver log goes on Windows and what is written to it. The path comes from
 * LOCALAPPDATA unless an override is set, so each test about the path fixes that variable first.
 * The logger is shared by the whole process, and the fixture shuts it down before and after each
 * test so that no open log carries over.
 */
#include "infra/LogPath.h"
#include "infra/Logging.h"

#include "support/LogCapture.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace {

namespace infra = zentravik::infra;
using zentravik::testing::LogRecord;
using zentravik::testing::parse_log_file;
using zentravik::testing::ScopedEnvironment;
using zentravik::testing::TempDirectory;

class WindowsLogPathTest : public ::testing::Test {
protected:
    void SetUp() override { infra::Logger::shutdown(); }
    void TearDown() override { infra::Logger::shutdown(); }
};

TEST_F(WindowsLogPathTest, UnderTheLocalApplicationDataDirectory)
{
    ScopedEnvironment local("LOCALAPPDATA", std::string("C:\\Users\\u\\AppData\\Local"));
    EXPECT_EQ(infra::default_log_path().wstring(),
              L"C:\\Users\\u\\AppData\\Local\\Zentravik\\driver.log");
}

TEST_F(WindowsLogPathTest, WithoutLocalApplicationDataTheTemplateStaysRelative)
{
    ScopedEnvironment local("LOCALAPPDATA", std::nullopt);
    const std::filesystem::path path = infra::default_log_path();
    // An unset name is left as it stands, percent signs included, and so becomes an ordinary first
    // directory name of a relative path.
    EXPECT_EQ(path.wstring(), L"%LOCALAPPDATA%\\Zentravik\\driver.log");
    EXPECT_TRUE(path.is_relative());
}

TEST_F(WindowsLogPathTest, OverrideWins)
{
    ScopedEnvironment local("LOCALAPPDATA", std::string("C:\\Users\\u\\AppData\\Local"));
    infra::set_log_path_override(std::filesystem::path(L"D:\\logs\\custom.log"));
    EXPECT_EQ(infra::default_log_path().wstring(), L"D:\\logs\\custom.log");
    // The override only hides the path from the environment; clearing it brings that path back and
    // keeps it from later tests.
    infra::clear_log_path_override();
    EXPECT_EQ(infra::default_log_path().wstring(),
              L"C:\\Users\\u\\AppData\\Local\\Zentravik\\driver.log");
}

// The environment and the narrow file name are both in the ANSI code page, not in UTF-8.
TEST_F(WindowsLogPathTest, NarrowFormsUseTheAnsiCodePage)
{
    // In UTF-8 the character takes two bytes, so the single-byte check below could not apply.
    if (GetACP() == CP_UTF8) GTEST_SKIP() << "the process runs in UTF-8 mode";
    // A UTF-8 conversion would turn the byte of U+00E9 into something else, or refuse it.
    const wchar_t wide_char = L'\u00E9';
    char narrow_char = 0;
    BOOL lossy = FALSE;
    const int written =
        WideCharToMultiByte(CP_ACP, 0, &wide_char, 1, &narrow_char, 1, nullptr, &lossy);
    // The lossy flag is set when the code page had to substitute another character; one written
    // byte alone would not reveal that.
    if (written != 1 || lossy) GTEST_SKIP() << "the ANSI code page has no single byte for U+00E9";

    const std::string narrow_directory = std::string("C:\\Caf") + narrow_char;
    ScopedEnvironment local("LOCALAPPDATA", narrow_directory);
    EXPECT_EQ(infra::default_log_path().wstring(), L"C:\\Caf\u00E9\\Zentravik\\driver.log");
    EXPECT_EQ(infra::narrow_log_path(std::filesystem::path(L"C:\\Caf\u00E9\\driver.log")),
              narrow_directory + "\\driver.log");
}

TEST_F(WindowsLogPathTest, TheLogOpensUnderTheExpandedDirectory)
{
    TempDirectory local_app_data("zentravik-localappdata");
    // The environment is read in the ANSI code page; the temporary path is ASCII here.
    ScopedEnvironment local("LOCALAPPDATA", infra::narrow_log_path(local_app_data.path()));

    infra::Logger::initialize(true);
    const std::filesystem::path expected = local_app_data.path() / "Zentravik" / "driver.log";
    EXPECT_EQ(infra::Logger::active_log_path(), expected);
    infra::Logger::log(infra::kLogInfo, "hello");
    // The records have to be on disk before the file is parsed.
    infra::Logger::flush();

    const std::vector<LogRecord> records = parse_log_file(expected);
    // Initializing writes a record of its own that names the path, so "hello" comes second.
    const std::vector<LogRecord> want = {
        {"info", "Zentravik driver event logging enabled: " + infra::narrow_log_path(expected)},
        {"info", "hello"}};
    EXPECT_EQ(records, want);
    // The temporary directory goes out of scope before TearDown runs, so the log file has to be
    // closed here.
    infra::Logger::shutdown();
}

TEST_F(WindowsLogPathTest, LinesEndInCarriageReturnLineFeed)
{
    zentravik::testing::LogCapture capture;
    infra::Logger::log(infra::kLogInfo, "line");
    infra::Logger::flush();
    // Text mode would turn the line ending into a bare line feed and hide what is being checked.
    std::ifstream in(capture.path(), std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Four letters and two line-end bytes make six; with shorter content the subtraction below
    // would wrap around.
    ASSERT_GE(content.size(), 6u);
    EXPECT_EQ(content.substr(content.size() - 6), "line\r\n");
}

}  // namespace
