#include "infra/Logging.h"

#include "infra/Locale.h"
#include "infra/LogPath.h"
#include "support/LogCapture.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using zentravik::DriverError;
using zentravik::DriverErrorCode;
using zentravik::infra::LogLevel;
using zentravik::infra::Logger;
using zentravik::testing::LogCapture;
using zentravik::testing::LogRecord;
using zentravik::testing::parse_log_file;
using zentravik::testing::TempDirectory;

namespace infra = zentravik::infra;

// Largest size in bytes the current file may reach, 1024 * 1024. A line that ends exactly here
// still fits; one that would pass it goes to a new file.
constexpr std::uintmax_t kLimit = 1048576;

#ifdef _WIN32
// Length of the line ending as stored on disk, where text output turns "\n" into "\r\n".
constexpr std::uintmax_t kLineEnd = 2;
#else
constexpr std::uintmax_t kLineEnd = 1;
#endif

// Binary mode keeps "\n" one byte on every platform, which the size-based tests count on. The
// parent directory must already exist, since a stream does not create it.
void write_file(const std::filesystem::path& path, const std::string& content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

// Binary mode again, so a "\r\n" in the file stays visible to the layout test.
std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class LoggingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Shutdown has to come before the override is set, because it clears the override too. In
        // the other order the tests would write to the real default log path.
        Logger::shutdown();
        infra::Locale::reset_for_tests();
        infra::set_log_path_override(log_file());
    }

    void TearDown() override
    {
        // Runs before `directory_` is destroyed, so the logger has let go of the file by the time
        // its directory is removed. It also drops the override, which would otherwise point into a
        // deleted directory.
        Logger::shutdown();
        infra::Locale::reset_for_tests();
    }

    // The "logs" level is not created by the fixture. Tests can therefore tell from its absence
    // that the logger did nothing, and from its presence that the logger made it.
    std::filesystem::path log_file() const { return directory_.path() / "logs" / "driver.log"; }
    std::vector<LogRecord> records() const
    {
        // Debug records may still be in the buffer; without the flush they would be missing from
        // the parsed result. Tests about flushing call `parse_log_file` directly instead.
        Logger::flush();
        return parse_log_file(log_file());
    }
    // Text of the record written at each successful switch-on. It holds the path from
    // `log_file()`, so tests that override the path with another one must build the text
    // themselves.
    std::string opening_text() const
    {
        return "Zentravik driver event logging enabled: " + infra::narrow_log_path(log_file());
    }

    std::filesystem::path blocker() const { return directory_.path() / "blocker"; }
    // A log path below a regular file, where a directory is needed: that blocks the creation
    // even for root, until the file is removed.
    std::filesystem::path blocked_log_file() const
    {
        write_file(blocker(), "not a directory");
        const std::filesystem::path path = blocker() / "sub" / "driver.log";
        infra::set_log_path_override(path);
        return path;
    }

    TempDirectory directory_{"zentravik-logging"};
};

// The override already names a usable file here, so the missing directory shows that logging
// without `initialize` is dropped and not merely sent elsewhere.
TEST_F(LoggingTest, BeforeInitializeNothingIsWrittenOrCreated)
{
    Logger::log(infra::kLogError, "lost");
    Logger::log_driver_error("Driver error", DriverError{DriverErrorCode::ConnectFailed, L""});
    EXPECT_FALSE(Logger::is_enabled());
    EXPECT_TRUE(Logger::active_log_path().empty());
    EXPECT_FALSE(std::filesystem::exists(log_file().parent_path()));
}

TEST_F(LoggingTest, InitializeCreatesTheDirectoryAndWritesTheOpeningRecord)
{
    // Three missing levels, so creating just the last directory would not be enough.
    infra::set_log_path_override(directory_.path() / "a" / "b" / "c" / "driver.log");
    Logger::initialize(true);

    const std::filesystem::path path = directory_.path() / "a" / "b" / "c" / "driver.log";
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_TRUE(Logger::is_enabled());
    EXPECT_EQ(Logger::active_log_path(), path);
    const std::vector<LogRecord> expected = {
        {"info", "Zentravik driver event logging enabled: " + infra::narrow_log_path(path)}};
    // Read without a flush: the opening record must be on disk as soon as `initialize` returns.
    EXPECT_EQ(parse_log_file(path), expected);
}

TEST_F(LoggingTest, LineLayoutIsSpdlogsDefault)
{
    Logger::initialize(true);
    const std::string content = read_file(log_file());
    // [YYYY-MM-DD HH:MM:SS.mmm] [zentravik] [info] text
    ASSERT_GE(content.size(), 25u);
    // The bracketed stamp is 1 + 10 + 1 + 12 + 1 = 25 characters: bracket, date, space, time with
    // milliseconds, bracket.
    const std::string stamp = content.substr(0, 25);
    // Positions of the brackets, dashes, colons, space and dot in the stamp. The time itself
    // varies from run to run, so the check is that no digit has slid into a separator's place.
    for (std::size_t i : {0u, 5u, 8u, 11u, 14u, 17u, 20u, 24u}) {
        SCOPED_TRACE(i);
        EXPECT_FALSE(stamp[i] >= '0' && stamp[i] <= '9');
    }
    EXPECT_EQ(stamp.front(), '[');
    EXPECT_EQ(stamp[20], '.');
    EXPECT_EQ(stamp.back(), ']');
    // Comparing the whole rest of the file also proves that a single line was written and how it
    // ends.
    EXPECT_EQ(content.substr(25), " [zentravik] [info] " + opening_text() +
                                      (kLineEnd == 2 ? "\r\n" : "\n"));
}

TEST_F(LoggingTest, AnExistingFileIsAppendedToAndNotRotated)
{
    std::filesystem::create_directories(log_file().parent_path());
    write_file(log_file(), "earlier line\n");
    Logger::initialize(true);

    // A line without the logger's prefix is read back with an empty level and its full text.
    const std::vector<LogRecord> expected = {{"", "earlier line"}, {"info", opening_text()}};
    EXPECT_EQ(records(), expected);
    EXPECT_FALSE(std::filesystem::exists(log_file().parent_path() / "driver.1.log"));
}

TEST_F(LoggingTest, EverySwitchOnWritesAnOpeningRecordAndSwitchOffWritesNothing)
{
    Logger::initialize(true);
    // Stays in the buffer until the second `initialize` writes its info record. The expected order
    // shows that the buffered text still goes out first.
    Logger::log(infra::kLogDebug, "pending");
    Logger::initialize(true);
    Logger::log(infra::kLogDebug, "flushed at switch-off");
    // Switching off must itself flush the last debug record, as the file is later read without the
    // help of `records()`.
    Logger::initialize(false);

    EXPECT_FALSE(Logger::is_enabled());
    // Switching off keeps the active path, unlike `shutdown`, which empties it.
    EXPECT_EQ(Logger::active_log_path(), log_file());
    Logger::log(infra::kLogError, "while off");

    const std::vector<LogRecord> expected = {{"info", opening_text()},
                                             {"debug", "pending"},
                                             {"info", opening_text()},
                                             {"debug", "flushed at switch-off"}};
    EXPECT_EQ(parse_log_file(log_file()), expected);
}

TEST_F(LoggingTest, DebugRecordsWaitForTheNextInfoRecord)
{
    Logger::initialize(true);
    const std::uintmax_t opened_size = std::filesystem::file_size(log_file());
    Logger::log(infra::kLogDebug, "buffered");
    // An unchanged size on disk shows that the debug record is still held in memory.
    EXPECT_EQ(std::filesystem::file_size(log_file()), opened_size);

    Logger::log(infra::kLogInfo, "flushes both");
    const std::vector<LogRecord> expected = {
        {"info", opening_text()}, {"debug", "buffered"}, {"info", "flushes both"}};
    EXPECT_EQ(parse_log_file(log_file()), expected);
}

TEST_F(LoggingTest, LevelsMapOntoTheirNamesAndOutOfRangeIsInfo)
{
    struct Case {
        int level;
        const char* expected;  // nullptr: not written
    };
    // Level 0 suppresses the record. Values outside 0 to 4, negative ones included, are written as
    // info rather than lost, so -100 gives an "info" line.
    const Case cases[] = {
        {0, nullptr}, {1, "debug"}, {2, "info"}, {3, "warning"}, {4, "error"},
        {5, "info"},  {7, "info"},  {-1, "info"}, {-100, "info"},
    };
    Logger::initialize(true);
    std::vector<LogRecord> expected = {{"info", opening_text()}};
    for (const Case& c : cases) {
        const std::string text = "level " + std::to_string(c.level);
        // The cast lets integers without a named level reach the logger, as a careless caller
        // could.
        Logger::log(static_cast<LogLevel>(c.level), text);
        if (c.expected != nullptr) expected.push_back({c.expected, text});
    }
    EXPECT_EQ(records(), expected);
}

TEST_F(LoggingTest, EnabledTellsWhetherLogWouldWriteARecordOfTheLevel)
{
    struct Case {
        int level;
        bool written;
    };
    const Case cases[] = {
        {0, false}, {1, true}, {2, true}, {3, true}, {4, true}, {7, true}, {-1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        EXPECT_FALSE(Logger::enabled(static_cast<LogLevel>(c.level)));
    }
    EXPECT_FALSE(std::filesystem::exists(log_file().parent_path()));

    Logger::initialize(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        EXPECT_EQ(Logger::enabled(static_cast<LogLevel>(c.level)), c.written);
    }
    Logger::initialize(false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        EXPECT_FALSE(Logger::enabled(static_cast<LogLevel>(c.level)));
    }
}

TEST_F(LoggingTest, EnabledSwitchesOnALogThatCouldNotBeOpenedAsLogDoes)
{
    const std::filesystem::path path = blocked_log_file();
    Logger::initialize(true);
    EXPECT_FALSE(Logger::enabled(infra::kLogInfo));

    std::filesystem::remove(blocker());
    EXPECT_TRUE(Logger::enabled(infra::kLogInfo));
    const std::vector<LogRecord> expected = {
        {"info", "Zentravik driver event logging enabled: " + infra::narrow_log_path(path)}};
    EXPECT_EQ(parse_log_file(path), expected);
}

TEST_F(LoggingTest, TextsAreWrittenVerbatim)
{
    Logger::initialize(true);
    // Braces and percent signs would be altered or rejected if the text were ever used as a format
    // string. The Cyrillic bytes must pass through unchanged, and an empty text still makes a
    // record.
    const std::string texts[] = {
        "UploadTable: start, packet={}",
        "{0} {:>10} {",
        "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 %s %d",
        "",
    };
    std::vector<LogRecord> expected = {{"info", opening_text()}};
    for (const std::string& text : texts) {
        Logger::log(infra::kLogInfo, text);
        expected.push_back({"info", text});
    }
    EXPECT_EQ(records(), expected);
}

// A driver error becomes one error record: context, ": code=", the number, a space and the text.
// An empty message is replaced by the text for the code in the current locale, while a non-empty
// one is used as given and converted to UTF-8.
TEST_F(LoggingTest, DriverErrorRecords)
{
    struct Case {
        const char* name;
        int locale;  // 0 Russian, 1 English
        unsigned code;
        const wchar_t* message;
        std::string expected;
    };
    // Code 0 has no text, so its record ends in the space after the number. Code 65535 is unknown
    // and gets the general text. In the last case U+041D becomes the bytes D0 9D.
    const Case cases[] = {
        {"default text in English", 1, 503, L"",
         "Driver error: code=503 Failed to download table from the device"},
        {"code zero has no text", 1, 0, L"", "Driver error: code=0 "},
        {"unknown code", 1, 65535, L"", "Driver error: code=65535 Unknown error"},
        {"default text in Russian", 0, 18, L"",
         "Driver error: code=18 \xD0\x9D\xD0\xB5\xD0\xB2\xD0\xB5\xD1\x80\xD0\xBD\xD0\xBE "
         "\xD1\x83\xD0\xBA\xD0\xB0\xD0\xB7\xD0\xB0\xD0\xBD\xD0\xBE \xD0\xB8\xD0\xBC\xD1\x8F "
         "\xD0\xBF\xD0\xB0\xD1\x80\xD0\xB0\xD0\xBC\xD0\xB5\xD1\x82\xD1\x80\xD0\xB0"},
        {"own message wins", 1, 500, L"App said \u041D\u0435\u0442",
         "Driver error: code=500 App said \xD0\x9D\xD0\xB5\xD1\x82"},
    };
    Logger::initialize(true);
    std::vector<LogRecord> expected = {{"info", opening_text()}};
    for (const Case& c : cases) {
        // Set anew for each case while the log stays open, so the language has to be looked up
        // when the error is logged, not when the log is opened.
        infra::Locale::set_locale(std::wstring_view(c.locale == 0 ? L"ru" : L"en"));
        Logger::log_driver_error("Driver error",
                                 DriverError{static_cast<DriverErrorCode>(c.code), c.message});
        expected.push_back({"error", c.expected});
    }
    EXPECT_EQ(records(), expected);
}

TEST_F(LoggingTest, ForceDebugSwitchesTheLogOnRegardlessOfEventLogging)
{
    // `initialize` is never called here, so the force switch alone has to open the file. Its
    // warning takes the place of the usual opening record and reports event logging as false.
    Logger::set_force_debug_logging(true);
    EXPECT_TRUE(Logger::force_debug_logging());
    EXPECT_TRUE(Logger::is_enabled());
    Logger::log(infra::kLogDebug, "debug while forced");

    // With event logging not wanted, clearing the force switch turns the log off. The debug record
    // must be flushed by this step, since the file is then read directly.
    Logger::set_force_debug_logging(false);
    EXPECT_FALSE(Logger::force_debug_logging());
    EXPECT_FALSE(Logger::is_enabled());
    Logger::log(infra::kLogError, "while off");

    const std::vector<LogRecord> expected = {
        {"warning", "Temporary force debug logging is ON: " + infra::narrow_log_path(log_file()) +
                        " (EventLogging=false)"},
        {"debug", "debug while forced"}};
    EXPECT_EQ(parse_log_file(log_file()), expected);
}

TEST_F(LoggingTest, ForceDebugOffKeepsALogThatEventLoggingWants)
{
    Logger::initialize(true);
    Logger::set_force_debug_logging(true);
    // Event logging is still wanted, so the log stays on and announces itself again with an info
    // record. This is why the opening text appears on both sides of the warning.
    Logger::set_force_debug_logging(false);
    EXPECT_TRUE(Logger::is_enabled());

    const std::string path = infra::narrow_log_path(log_file());
    const std::vector<LogRecord> expected = {
        {"info", opening_text()},
        {"warning", "Temporary force debug logging is ON: " + path + " (EventLogging=true)"},
        {"info", opening_text()}};
    EXPECT_EQ(records(), expected);
}

TEST_F(LoggingTest, AFileThatCannotBeOpenedLeavesTheLogOffUntilItCan)
{
    const std::filesystem::path path = blocked_log_file();

    Logger::initialize(true);
    EXPECT_FALSE(Logger::is_enabled());
    EXPECT_TRUE(Logger::active_log_path().empty());

    std::filesystem::remove(blocker());
    Logger::log(infra::kLogInfo, "after the directory became writable");
    EXPECT_TRUE(Logger::is_enabled());
    EXPECT_EQ(Logger::active_log_path(), path);
    const std::vector<LogRecord> expected = {
        {"info", "Zentravik driver event logging enabled: " + infra::narrow_log_path(path)},
        {"info", "after the directory became writable"}};
    EXPECT_EQ(parse_log_file(path), expected);
}

TEST_F(LoggingTest, ShutdownSwitchesOffAndClearsTheOverride)
{
    Logger::initialize(true);
    Logger::shutdown();

    EXPECT_FALSE(Logger::is_enabled());
    EXPECT_TRUE(Logger::active_log_path().empty());
    // The override is gone, so the path is computed from the environment again.
    EXPECT_NE(infra::default_log_path(), log_file());

    // Names the same file again, so a record written after shutdown would show up in it. In
    // contrast to a failed open, shutdown also ends the wish to log, and `log` does not reopen the
    // file.
    infra::set_log_path_override(log_file());
    Logger::log(infra::kLogError, "after shutdown");
    const std::vector<LogRecord> expected = {{"info", opening_text()}};
    EXPECT_EQ(parse_log_file(log_file()), expected);
}

#ifndef _WIN32
TEST_F(LoggingTest, NoNameablePlaceLeavesTheLogOffWithoutThrowing)
{
    // Without an override or HOME, and with a missing temporary directory, `default_log_path`
    // throws. The logger has to absorb that both in `initialize` and when a later record retries
    // the open.
    infra::clear_log_path_override();
    zentravik::testing::ScopedEnvironment home("HOME", std::nullopt);
    zentravik::testing::ScopedEnvironment tmpdir("TMPDIR", std::string("/nonexistent-zentravik"));

    EXPECT_NO_THROW(Logger::initialize(true));
    EXPECT_FALSE(Logger::is_enabled());
    EXPECT_TRUE(Logger::active_log_path().empty());
    EXPECT_NO_THROW(Logger::log(infra::kLogInfo, "nowhere to go"));
    EXPECT_FALSE(Logger::is_enabled());
}
#endif

// Rotation is decided on the estimated size: the size of the file when it was opened plus
// every line written since.
class LogRotationTest : public LoggingTest {
protected:
    // Rotated files sit beside the current one, and a higher index means an older file:
    // driver.1.log is the most recent.
    std::filesystem::path rotated(int index) const
    {
        return log_file().parent_path() / ("driver." + std::to_string(index) + ".log");
    }

    // Size of a record's line beyond its text.
    std::uintmax_t line_overhead()
    {
        const std::uintmax_t before = std::filesystem::file_size(log_file());
        // Info level, so the line is on disk before the size is read again. The log must be open
        // already, and this record stays in the file. The result holds for info lines; a longer
        // level name such as "warning" adds its extra letters.
        Logger::log(infra::kLogInfo, "x");
        return std::filesystem::file_size(log_file()) - before - 1;
    }

    // Writes one info record that leaves the current file exactly `target` bytes long.
    void fill_to(std::uintmax_t target, std::uintmax_t overhead)
    {
        const std::uintmax_t size = std::filesystem::file_size(log_file());
        // Guards the subtraction below, which is unsigned and would wrap to a huge length. A
        // failed assertion leaves just this helper, and the calling test runs on.
        ASSERT_GT(target, size + overhead);
        Logger::log(infra::kLogInfo, std::string(static_cast<std::size_t>(target - size - overhead), 'f'));
        ASSERT_EQ(std::filesystem::file_size(log_file()), target);
    }
};

TEST_F(LogRotationTest, ARecordThatFitsExactlyStaysInTheCurrentFile)
{
    Logger::initialize(true);
    const std::uintmax_t overhead = line_overhead();
    // Leaves room for the overhead plus six bytes, exactly the line for "123456", so the file ends
    // at 1048576.
    fill_to(kLimit - overhead - 6, overhead);

    Logger::log(infra::kLogInfo, "123456");
    EXPECT_EQ(std::filesystem::file_size(log_file()), kLimit);
    EXPECT_FALSE(std::filesystem::exists(rotated(1)));
    EXPECT_EQ(records().back(), (LogRecord{"info", "123456"}));
}

TEST_F(LogRotationTest, ARecordPastTheLimitStartsANewFile)
{
    Logger::initialize(true);
    const std::uintmax_t overhead = line_overhead();
    // Six bytes remain, fewer than the prefix of any line needs, so the next record must rotate
    // whatever its text is.
    fill_to(kLimit - 6, overhead);

    Logger::log(infra::kLogWarning, "next");
    ASSERT_TRUE(std::filesystem::exists(rotated(1)));
    // The full file is moved as it is; the record that did not fit must not be partly written to
    // it.
    EXPECT_EQ(std::filesystem::file_size(rotated(1)), kLimit - 6);
    const std::vector<LogRecord> expected = {{"warning", "next"}};
    // The new file starts with the record that caused the rotation. The opening record is not
    // repeated there and stays at the top of driver.1.log.
    EXPECT_EQ(records(), expected);
    EXPECT_EQ(parse_log_file(rotated(1)).front(), (LogRecord{"info", opening_text()}));
}

TEST_F(LogRotationTest, OlderFilesMoveUpAndTheOldestIsReplaced)
{
    std::filesystem::create_directories(log_file().parent_path());
    write_file(rotated(1), "one\n");
    write_file(rotated(2), "two\n");
    write_file(rotated(3), "three\n");
    // An existing file counts towards the limit from the start.
    write_file(log_file(), std::string(static_cast<std::size_t>(kLimit - 1000), 'c') + "\n");

    // The existing file holds 1048576 - 999 bytes, so the opening record and the measuring record
    // have to fit in the 999 left, or rotation would come too early.
    Logger::initialize(true);
    const std::uintmax_t overhead = line_overhead();
    fill_to(kLimit - 1, overhead);
    Logger::log(infra::kLogError, "rotated");

    EXPECT_EQ(std::filesystem::file_size(rotated(1)), kLimit - 1);
    // Each file moves up by one: "one" goes from 1 to 2 and "two" from 2 to 3, where it replaces
    // "three". No fourth file appears, so at most three old files are kept.
    EXPECT_EQ(read_file(rotated(2)), "one\n");
    EXPECT_EQ(read_file(rotated(3)), "two\n");
    EXPECT_FALSE(std::filesystem::exists(rotated(4)));
    const std::vector<LogRecord> expected = {{"error", "rotated"}};
    EXPECT_EQ(records(), expected);
}

TEST(LogCaptureTest, ReadsBackEveryRecordAfterTheOpeningOne)
{
    std::filesystem::path directory;
    {
        LogCapture capture;
        directory = capture.path().parent_path();
        EXPECT_EQ(Logger::active_log_path(), capture.path());
        Logger::log(infra::kLogDebug, "debug is flushed on reading");
        Logger::log_driver_error("Ctx", DriverError{DriverErrorCode::UploadFailed, L"bad"});

        // The capture leaves out its own opening record, so tests list just what they logged
        // themselves. Reading also flushes, as the debug record shows.
        const std::vector<LogRecord> expected = {{"debug", "debug is flushed on reading"},
                                                 {"error", "Ctx: code=502 bad"}};
        EXPECT_EQ(capture.records(), expected);
        EXPECT_EQ(capture.texts(),
                  (std::vector<std::string>{"debug is flushed on reading", "Ctx: code=502 bad"}));
    }
    // Destroying the capture switches the logger off and removes its directory.
    EXPECT_FALSE(Logger::is_enabled());
    EXPECT_FALSE(std::filesystem::exists(directory));
}

TEST(LogCaptureTest, EachCaptureHasItsOwnFile)
{
    std::filesystem::path first;
    {
        LogCapture capture;
        first = capture.path();
    }
    LogCapture capture;
    // The first capture is already gone, so its path would be free again; the second must still
    // get a different one and see none of the earlier records.
    EXPECT_NE(capture.path(), first);
    EXPECT_TRUE(capture.records().empty());
}

}  // namespace
