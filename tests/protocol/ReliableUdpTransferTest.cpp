/*
 * Checks the retry, timeout and round-trip rules of ReliableUdpTransfer on virtual time. A typical
 * test queues script steps on a ScriptedMessenger, runs one of three exchanges (a frame awaiting
 * Ok, a frame awaiting data, a post of fragments) and then compares sends, wait lengths, pauses,
 * log records and the RtoEstimator. Steps are used up in order and must be queued before the
 * exchange starts; an answer's delay begins with the receive that first waits for it. Fixture
 * tests own one Rig each, while table tests build a new one per case, because clock, script, log
 * and estimator all carry state.
 */
#include "protocol/ReliableUdpTransfer.h"

#include "infra/Locale.h"
#include "support/LogCapture.h"
#include "support/ScriptedMessenger.h"
#include "support/VirtualClock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace {

using zentravik::DriverError;
using zentravik::DriverErrorCode;
using zentravik::MaybeError;
using zentravik::PacketKind;
using zentravik::Result;
using zentravik::infra::Locale;
using zentravik::protocol::current_rto_ms;
using zentravik::protocol::DataReceiveOptions;
using zentravik::protocol::PostTransferContext;
using zentravik::protocol::ReliableUdpTransfer;
using zentravik::protocol::RtoEstimator;
using zentravik::protocol::UdpAnswer;
using zentravik::protocol::UdpAnswerStatus;
using zentravik::testing::data_answer;
using zentravik::testing::error_answer;
using zentravik::testing::LogCapture;
using zentravik::testing::ok_answer;
using zentravik::testing::ScriptedMessenger;
using zentravik::testing::VirtualClock;

const std::string kFrame = "PING-FRAME";
// Bytes that the exchanges do not accept as an answer: they log a warning and go on waiting. The
// hex escape ends before the j, which is no hex digit.
const std::string kUndecodable = "\x07junk";
// Start of the message for a missing acknowledgement. A colon and the text of
// make_fragment_timeout_detail follow it.
const std::wstring kAckTimedOut = L"UDP fragment ACK timed out";

// An estimator whose RTO is exactly `rto_ms` (rttvar 0).
RtoEstimator estimator_with_rto(double rto_ms)
{
    // The RTO is srtt + 4 * rttvar, so a zero rttvar leaves srtt itself. The leading true marks a
    // sample as present; without one the first wait would be 1000 ms.
    return RtoEstimator{true, rto_ms, 0.0};
}

// Flattens the records to "level: text" in logged order, so that one vector comparison covers
// level, wording, order and the absence of extra records.
std::vector<std::string> log_lines(const LogCapture& log)
{
    std::vector<std::string> lines;
    for (const auto& record : log.records()) {
        lines.push_back(record.level + ": " + record.text);
    }
    return lines;
}

// Datagrams in send order, resends included. A send that the script makes fail is not among them.
std::vector<std::string> sent_bytes(const ScriptedMessenger& messenger)
{
    std::vector<std::string> bytes;
    for (const auto& datagram : messenger.sent()) {
        bytes.push_back(datagram.bytes);
    }
    return bytes;
}

// Virtual send times in milliseconds. The gap between two sends of a timed-out frame is the wait
// plus the pause after it: 0 to 2000 is 1000 + 1000.
std::vector<std::uint64_t> send_times(const ScriptedMessenger& messenger)
{
    std::vector<std::uint64_t> times;
    for (const auto& datagram : messenger.sent()) {
        times.push_back(datagram.at_ms);
    }
    return times;
}

// Has an entry for each receive call, not for each attempt: a wait that skips an answer calls
// receive again with the time it has left.
std::vector<unsigned> receive_timeouts(const ScriptedMessenger& messenger)
{
    std::vector<unsigned> timeouts;
    for (const auto& call : messenger.receives()) {
        timeouts.push_back(call.timeout_ms);
    }
    return timeouts;
}

// The texts differ, so a resend or a wrong order shows in the sent bytes. They count from 0, while
// log records and error messages count fragments from 1.
std::vector<std::string> fragments_of(int count)
{
    std::vector<std::string> fragments;
    for (int i = 0; i < count; ++i) {
        fragments.push_back("FRAGMENT-" + std::to_string(i));
    }
    return fragments;
}

// Lets one table drive the three exchanges through Rig::run, for rules that they share.
enum class Exchange { Ok, Data, Post };

const char* exchange_name(Exchange exchange)
{
    switch (exchange) {
    case Exchange::Ok: return "Ok exchange";
    case Exchange::Data: return "data exchange";
    case Exchange::Post: return "post";
    }
    // Reached only for a value outside the enumerators. It must not be null, because a caller
    // builds a std::string from the result.
    return "";
}

// Scope guard for the driver's language, which is set through a static function and so outlives a
// test. The expected driver texts are English. The destructor sets ru whatever was active before,
// so a test may switch the language itself without restoring it.
class EnglishLocale {
public:
    EnglishLocale() { Locale::set_locale(std::wstring_view(L"en")); }
    ~EnglishLocale() { Locale::set_locale(std::wstring_view(L"ru")); }
};

// One virtual clock, one scripted app and one log: table tests make a fresh one per case.
struct Rig {
    // With indexed false an Ok without an index is enough, and one with an index must still match.
    // With indexed true the Ok has to carry expected_index.
    MaybeError expect_ok(bool indexed = false, std::uint16_t expected_index = 0)
    {
        return ReliableUdpTransfer::send_and_expect_ok(messenger, estimator, kFrame, indexed,
                                                       expected_index);
    }

    // The options are the number of retries and the upper limit of one wait in milliseconds, where
    // 0 means no limit: {2, 2000} allows three sends and waits of at most 2000 ms.
    Result<UdpAnswer> expect_data(std::uint16_t expected_index, DataReceiveOptions options)
    {
        return ReliableUdpTransfer::send_and_expect_data(messenger, estimator, kFrame,
                                                         expected_index, options);
    }

    // The const reference selects the overload that leaves the caller's fragments alone. The
    // default transfer id 9 is the one that the expected log records name.
    MaybeError post(const std::vector<std::string>& fragments,
                    PacketKind kind = PacketKind::Regular, std::uint32_t transfer_id = 9)
    {
        return ReliableUdpTransfer::send_post_fragments(
            messenger, estimator, PostTransferContext{{}, transfer_id, kind}, fragments);
    }

    // Ping-like Ok exchange, Test-like data exchange (5 retries) or a post of three fragments.
    MaybeError run(Exchange exchange)
    {
        switch (exchange) {
        case Exchange::Ok: return expect_ok();
        case Exchange::Data: {
            // The error is unpacked from the variant so that tables can compare it like the errors
            // of the other two exchanges; a received answer is dropped.
            Result<UdpAnswer> result = expect_data(0, DataReceiveOptions{5, 0});
            if (auto* error = std::get_if<DriverError>(&result)) {
                return *error;
            }
            return std::nullopt;
        }
        case Exchange::Post: return post(fragments_of(3), PacketKind::First);
        }
        return std::nullopt;
    }

    std::vector<std::string> lines() const { return log_lines(log); }

    // Members are built in this order and destroyed in reverse: the language is set before
    // anything else happens, and clock must stand before messenger, whose initializer uses it.
    EnglishLocale english;
    VirtualClock clock;
    ScriptedMessenger messenger{clock};
    // Starts without a sample. The exchanges update it in place, so a second exchange or a later
    // fragment in the same rig waits with what the earlier one measured.
    RtoEstimator estimator;
    LogCapture log;
};

// Deriving from Rig lets test bodies use its members by their plain names, and protected access is
// enough for the classes that TEST_F derives. googletest builds a new fixture per test, so no
// time, script or sample carries over.
class ReliableUdpTransferTest : public ::testing::Test, protected Rig {};

// --- Ok exchange -------------------------------------------------------------------------

TEST_F(ReliableUdpTransferTest, PingNeverAnsweredRunsTheWholeScheduleAndTimesOut)
{
    // Nothing is scripted, so all six receives run out after 1000 ms. Pauses start at 1000 ms and
    // double, which puts the sends at 0, 0 + 1000 + 1000 = 2000, 2000 + 1000 + 2000 = 5000, and so
    // on up to 36000.
    const MaybeError error = expect_ok();

    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, DriverErrorCode::ExchangeFailed);
    EXPECT_EQ(error->message, kAckTimedOut + L": fragment 1/1, timeout_ms=1000, retries=5");
    EXPECT_EQ(sent_bytes(messenger), std::vector<std::string>(6, kFrame));
    EXPECT_EQ(send_times(messenger),
              (std::vector<std::uint64_t>{0, 2000, 5000, 10000, 19000, 36000}));
    EXPECT_EQ(clock.sleeps_ms(), (std::vector<std::uint64_t>{1000, 2000, 4000, 8000, 16000}));
    EXPECT_EQ(clock.total_sleep_ms(), 31000u);
    // 31000 ms of pauses plus six waits of 1000 ms: no pause follows the last wait, as no send
    // comes after it.
    EXPECT_EQ(clock.elapsed_ms(), 37000u);
    EXPECT_EQ(receive_timeouts(messenger), std::vector<unsigned>(6, 1000));
    std::vector<std::string> expected;
    for (int attempt = 1; attempt <= 6; ++attempt) {
        expected.push_back("warning: UDP ACK timeout, retry attempt=" + std::to_string(attempt) +
                           ", expected_index=0, timeout_ms=1000");
    }
    EXPECT_EQ(log_lines(log), expected);
    // A timeout is no measurement, so the estimator stays as it was.
    EXPECT_FALSE(estimator.has_sample);
}

TEST_F(ReliableUdpTransferTest, TimeOutDetailNamesTheExpectedIndexAndTheRtoOfTheAttempts)
{
    estimator = estimator_with_rto(2350);

    // The index counts from 0 and the message from 1, hence fragment 5 for index 4. The count
    // stays 1 because this exchange sends a single frame.
    const MaybeError error = expect_ok(true, 4);

    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message, kAckTimedOut + L": fragment 5/1, timeout_ms=2350, retries=5");
    EXPECT_EQ(log_lines(log).back(),
              "warning: UDP ACK timeout, retry attempt=6, expected_index=4, timeout_ms=2350");
}

TEST(ReliableUdpTransferOkMatchingTest, DependsOnIndexedAndTheExpectedIndex)
{
    struct Case {
        const char* name;
        bool indexed;
        std::uint16_t expected_index;
        std::string answer;
        const char* stale_warning;  // null when the answer is accepted
    };
    // In the warning a missing index reads as 0, so the row that expects index 0 logs equal
    // numbers and is still refused: in indexed mode the index must be present, not just equal.
    const Case cases[] = {
        {"not indexed, Ok without index", false, 0, ok_answer(), nullptr},
        {"not indexed, Ok with the expected index", false, 3, ok_answer(3), nullptr},
        {"not indexed, Ok with another index", false, 0, ok_answer(4),
         "warning: UDP stale Ok ACK: expected_index=0, got_index=4"},
        {"indexed, Ok with the expected index", true, 2, ok_answer(2), nullptr},
        {"indexed, Ok without index", true, 2, ok_answer(),
         "warning: UDP stale Ok ACK: expected_index=2, got_index=0"},
        {"indexed, Ok without index while index 0 is expected", true, 0, ok_answer(),
         "warning: UDP stale Ok ACK: expected_index=0, got_index=0"},
        {"indexed, Ok with another index", true, 2, ok_answer(1),
         "warning: UDP stale Ok ACK: expected_index=2, got_index=1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.messenger.answer(c.answer, 100);
        // A matching Ok later in the same wait shows that the wait went on after a stale one.
        rig.messenger.answer(ok_answer(c.expected_index), 100);

        EXPECT_FALSE(rig.expect_ok(c.indexed, c.expected_index).has_value());

        EXPECT_EQ(rig.messenger.sent().size(), 1u);
        // An accepted first answer leaves the second one queued and gives a 100 ms sample. A
        // refused one uses up both, and the sample then spans the whole wait, 100 + 100 = 200 ms.
        if (c.stale_warning == nullptr) {
            EXPECT_TRUE(rig.lines().empty());
            EXPECT_EQ(rig.messenger.pending_steps(), 1u);
            EXPECT_EQ(rig.estimator.srtt_ms, 100.0);
        } else {
            EXPECT_EQ(rig.lines(), std::vector<std::string>{c.stale_warning});
            EXPECT_EQ(rig.messenger.pending_steps(), 0u);
            EXPECT_EQ(rig.estimator.srtt_ms, 200.0);
        }
    }
}

TEST_F(ReliableUdpTransferTest, SkippedAnswersDoNotMoveTheDeadline)
{
    // The deadline is set once, when the wait begins. Three skipped answers take 300 ms each, so
    // the receives get 1000, 700, 400 and 100 ms; a restarted deadline would let a stream of stale
    // answers hold off the resend.
    messenger.answer(data_answer(0, 0, "table"), 300)
        .answer(kUndecodable, 300)
        .answer(ok_answer(5), 300)
        .answer(ok_answer(), 50);

    EXPECT_FALSE(expect_ok().has_value());

    EXPECT_EQ(receive_timeouts(messenger), (std::vector<unsigned>{1000, 700, 400, 100}));
    EXPECT_EQ(messenger.sent().size(), 1u);
    EXPECT_EQ(log_lines(log),
              (std::vector<std::string>{
                  "warning: UDP unexpected non-Ok response while waiting for fragment ACK",
                  "warning: UDP invalid ACK payload while waiting for Ok",
                  "warning: UDP stale Ok ACK: expected_index=0, got_index=5",
              }));
    EXPECT_TRUE(estimator.has_sample);
    // The sample runs from the start of the wait to the accepted Ok, 3 * 300 + 50 = 950 ms. A
    // first sample becomes srtt as it is, and half of it becomes rttvar.
    EXPECT_EQ(estimator.srtt_ms, 950.0);
    EXPECT_EQ(estimator.rttvar_ms, 475.0);
}

TEST_F(ReliableUdpTransferTest, AnswerAfterSkippedOnesBeyondTheDeadlineCountsForTheNextWait)
{
    // The Ok arrives at 1050 ms, after the first wait ended at 1000 ms and during the pause;
    // the second wait, starting at 2000 ms, takes it at once.
    messenger.answer(kUndecodable, 900).answer(ok_answer(), 150);

    // The second receive gets only the 100 ms left of the first wait, too few for an Ok that is
    // 150 ms away; the Ok is not lost but stays queued.
    EXPECT_FALSE(expect_ok().has_value());

    EXPECT_EQ(send_times(messenger), (std::vector<std::uint64_t>{0, 2000}));
    EXPECT_EQ(clock.sleeps_ms(), std::vector<std::uint64_t>{1000});
    EXPECT_EQ(clock.elapsed_ms(), 2000u);
    EXPECT_EQ(log_lines(log),
              (std::vector<std::string>{
                  "warning: UDP invalid ACK payload while waiting for Ok",
                  "warning: UDP ACK timeout, retry attempt=1, expected_index=0, timeout_ms=1000",
              }));
    // Accepted within the millisecond its wait began: no sample.
    EXPECT_FALSE(estimator.has_sample);
}

TEST_F(ReliableUdpTransferTest, AcknowledgementOfAnEarlierSendIsAcceptedAndTimedFromTheLaterWait)
{
    // silence() uses up the first wait. The Ok then comes 40 ms into the second one, and the
    // sample is those 40 ms, not the 2040 ms since the first send.
    messenger.silence().answer(ok_answer(), 40);

    EXPECT_FALSE(expect_ok().has_value());

    EXPECT_EQ(messenger.sent().size(), 2u);
    EXPECT_EQ(clock.sleeps_ms(), std::vector<std::uint64_t>{1000});
    EXPECT_TRUE(estimator.has_sample);
    EXPECT_EQ(estimator.srtt_ms, 40.0);
    EXPECT_EQ(estimator.rttvar_ms, 20.0);
    // 40 + 4 * 20 = 120 ms lies below the lower bound of the RTO, which is 500 ms.
    EXPECT_EQ(current_rto_ms(estimator), 500u);
}

TEST_F(ReliableUdpTransferTest, ReceiveTimeOutsKeepWaitingUntilTheDeadline)
{
    // A receive error with the code ExchangeFailed counts as nothing received yet, not as a
    // failure. These two take no virtual time, so the full 1000 ms is left for each further
    // receive, without a resend or a log record.
    const DriverError nothing_yet{DriverErrorCode::ExchangeFailed, L"UDP response timed out"};
    messenger.fail_receive(nothing_yet).fail_receive(nothing_yet).answer(ok_answer(), 10);

    EXPECT_FALSE(expect_ok().has_value());

    EXPECT_EQ(receive_timeouts(messenger), (std::vector<unsigned>{1000, 1000, 1000}));
    EXPECT_EQ(messenger.sent().size(), 1u);
    EXPECT_TRUE(log_lines(log).empty());
}

// Receives that take fractions of a millisecond: the remaining time is rounded down and less
// than one whole millisecond left counts as timed out.
class FractionalMessenger final : public zentravik::transport::IUdpMessenger {
public:
    FractionalMessenger(VirtualClock& clock, std::vector<std::chrono::microseconds> steps)
        : clock_(clock), steps_(std::move(steps))
    {
    }

    MaybeError send(std::string_view) override { return std::nullopt; }

    // Elapsed time comes from the steps alone, whatever timeout is asked for. The steps start over
    // after the last one, so the list may be shorter than the number of receives.
    Result<std::string> receive(unsigned timeout_ms) override
    {
        timeouts.push_back(timeout_ms);
        clock_.advance(steps_.at(next_++ % steps_.size()));
        // With this code the exchange goes on waiting for as long as it has time left; another
        // code would end it at the first receive.
        return DriverError{DriverErrorCode::ExchangeFailed, L""};
    }

    // The timeout asked for in each receive, in call order: this is where the rounding becomes
    // visible.
    std::vector<unsigned> timeouts;

private:
    // The clock of the test's rig, so that advancing it also moves the time by which the exchange
    // measures its deadline.
    VirtualClock& clock_;
    std::vector<std::chrono::microseconds> steps_;
    std::size_t next_ = 0;
};

TEST_F(ReliableUdpTransferTest, RemainingTimeIsRoundedDownAndUnderOneMillisecondIsTimedOut)
{
    using std::chrono::microseconds;
    // After 300.5 ms of the 1000 ms wait, 699.5 ms are left and the next receive is given 699.
    FractionalMessenger fractional(clock, {microseconds(300500), microseconds(699200)});

    // Zero retries keep it to a single wait, so that the recorded timeouts belong to that wait
    // alone.
    const Result<UdpAnswer> result = ReliableUdpTransfer::send_and_expect_data(
        fractional, estimator, kFrame, 0, DataReceiveOptions{0, 0});

    ASSERT_TRUE(std::holds_alternative<DriverError>(result));
    // 999.7 ms have passed after the second receive: 0.3 ms left is no time at all.
    EXPECT_EQ(fractional.timeouts, (std::vector<unsigned>{1000, 699}));
}

// --- failures common to the three exchanges ---------------------------------------------

TEST(ReliableUdpTransferFailureTest, ErrorAnswerFailsAtOnceWithTheAppTextOrDeviceError)
{
    struct Case {
        Exchange exchange;
        std::string payload;
        DriverErrorCode code;
        std::wstring message;
    };
    // The app's own text is passed on, converted from UTF-8 to wide characters. The code depends
    // on the exchange, not on the answer: UploadFailed for Ok and post, ExchangeFailed for data.
    const Case cases[] = {
        {Exchange::Ok, "", DriverErrorCode::UploadFailed, L"Device error"},
        {Exchange::Ok, "\xD0\x97\xD0\xB0\xD0\xBD\xD1\x8F\xD1\x82\xD0\xBE",
         DriverErrorCode::UploadFailed, L"\u0417\u0430\u043D\u044F\u0442\u043E"},
        {Exchange::Data, "", DriverErrorCode::ExchangeFailed, L"Device error"},
        {Exchange::Data, "table locked", DriverErrorCode::ExchangeFailed, L"table locked"},
        {Exchange::Post, "", DriverErrorCode::UploadFailed, L"Device error"},
        {Exchange::Post, "disk full", DriverErrorCode::UploadFailed, L"disk full"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(exchange_name(c.exchange)) + ", payload '" + c.payload + "'");
        Rig rig;
        rig.messenger.answer(error_answer(c.payload), 30);

        const MaybeError error = rig.run(c.exchange);

        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->code, c.code);
        EXPECT_EQ(error->message, c.message);
        // An error answer is final: there is no resend and no pause. It gives no round-trip sample
        // either, although it came after 30 ms.
        EXPECT_EQ(rig.messenger.sent().size(), 1u);
        EXPECT_TRUE(rig.clock.sleeps_ms().empty());
        EXPECT_FALSE(rig.estimator.has_sample);
        // A post logs its start before the first fragment goes out. The error answer itself adds
        // no record in any of the three exchanges.
        if (c.exchange == Exchange::Post) {
            EXPECT_EQ(rig.lines(), std::vector<std::string>{
                                       "info: UDP PostV2: pack=first, fragments=3, "
                                       "transfer_id=9, indexed_ack=true"});
        } else {
            EXPECT_TRUE(rig.lines().empty());
        }
    }
}

TEST_F(ReliableUdpTransferTest, ErrorAnswerTextDoesNotFollowTheActiveLanguage)
{
    // Replaces the English set by the fixture, whose destructor ends on ru anyway.
    Locale::set_locale(std::wstring_view(L"ru"));
    messenger.answer(error_answer("busy"));
    const MaybeError error = run(Exchange::Ok);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message, L"busy");
}

TEST_F(ReliableUdpTransferTest, EmptyErrorAnswerTakesDeviceErrorInTheActiveLanguage)
{
    // Counterpart of the test above: the app's text passes through as sent, whereas the driver's
    // own fallback text is looked up in the language active at the time of the failure.
    Locale::set_locale(std::wstring_view(L"ru"));
    messenger.answer(error_answer(""));
    const MaybeError error = run(Exchange::Data);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message,
              L"\u041E\u0448\u0438\u0431\u043A\u0430 \u0443\u0441\u0442\u0440\u043E\u0439"
              L"\u0441\u0442\u0432\u0430");
}

TEST(ReliableUdpTransferFailureTest, ReceiveErrorOtherThanTimeOutIsReturnedUnchanged)
{
    for (Exchange exchange : {Exchange::Ok, Exchange::Data, Exchange::Post}) {
        SCOPED_TRACE(exchange_name(exchange));
        Rig rig;
        // A known state to compare with afterwards: neither the timeout nor the error may change
        // it.
        rig.estimator = estimator_with_rto(800);
        // The first step uses up one whole wait, so the error meets the second attempt. Its code
        // is what sets it apart from a timeout.
        rig.messenger.silence().fail_receive(
            DriverError{DriverErrorCode::ConnectFailed, L"socket closed"});

        const MaybeError error = rig.run(exchange);

        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->code, DriverErrorCode::ConnectFailed);
        EXPECT_EQ(error->message, L"socket closed");
        // The first wait times out and is retried once; the error then ends it at once.
        EXPECT_EQ(rig.messenger.sent().size(), 2u);
        EXPECT_EQ(rig.clock.sleeps_ms(), std::vector<std::uint64_t>{1000});
        EXPECT_EQ(rig.estimator.srtt_ms, 800.0);
        EXPECT_EQ(rig.estimator.rttvar_ms, 0.0);
    }
}

TEST(ReliableUdpTransferFailureTest, SendFailureOnTheThirdAttemptIsReturnedUnchanged)
{
    struct Case {
        Exchange exchange;
        std::vector<std::string> records;
    };
    // Only two warnings although there are three attempts: the third fails in send, before its
    // wait begins, and a failed send logs nothing.
    const Case cases[] = {
        {Exchange::Ok,
         {"warning: UDP ACK timeout, retry attempt=1, expected_index=0, timeout_ms=1000",
          "warning: UDP ACK timeout, retry attempt=2, expected_index=0, timeout_ms=1000"}},
        {Exchange::Data,
         {"warning: UDP GetV2 timeout, retry attempt=1, expected_index=0, timeout_ms=1000",
          "warning: UDP GetV2 timeout, retry attempt=2, expected_index=0, timeout_ms=1000"}},
        {Exchange::Post,
         {"info: UDP PostV2: pack=first, fragments=3, transfer_id=9, indexed_ack=true",
          "warning: UDP PostV2 ACK timeout: fragment=1/3, attempt=1, timeout_ms=1000",
          "warning: UDP PostV2 ACK timeout: fragment=1/3, attempt=2, timeout_ms=1000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(exchange_name(c.exchange));
        Rig rig;
        // The number counts sends from 0, so 2 makes the third send fail, after two that go
        // unanswered.
        rig.messenger.fail_send(
            2, DriverError{DriverErrorCode::ConnectFailed, L"Failed to send UDP packet"});

        const MaybeError error = rig.run(c.exchange);

        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->code, DriverErrorCode::ConnectFailed);
        EXPECT_EQ(error->message, L"Failed to send UDP packet");
        EXPECT_EQ(rig.messenger.sent().size(), 2u);
        EXPECT_EQ(rig.messenger.receives().size(), 2u);
        EXPECT_EQ(rig.clock.sleeps_ms(), (std::vector<std::uint64_t>{1000, 2000}));
        EXPECT_EQ(rig.lines(), c.records);
    }
}

TEST(ReliableUdpTransferFailureTest, SendFailureOfAFragmentStopsThePost)
{
    Rig rig;
    const std::vector<std::string> fragments = fragments_of(3);
    // Fragment 0 is acknowledged and the send with number 1, the first of the next fragment,
    // fails. A send failure is not retried, so the third fragment does not go out.
    rig.messenger.answer(ok_answer(0), 5).fail_send(
        1, DriverError{DriverErrorCode::ConnectFailed, L"Failed to send UDP packet"});

    const MaybeError error = rig.post(fragments);

    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message, L"Failed to send UDP packet");
    EXPECT_EQ(sent_bytes(rig.messenger), std::vector<std::string>{fragments[0]});
    // The start of the post and the acknowledgement of its first fragment; neither a completion
    // nor an error record follows.
    EXPECT_EQ(rig.lines().size(), 2u);
}

// --- data exchange -----------------------------------------------------------------------

TEST_F(ReliableUdpTransferTest, DataExchangeWithoutRetriesSendsOnceAndFailsWithoutPause)
{
    // The cap can only shorten a wait, so the 1000 ms of an estimator without a sample stand. The
    // one attempt is still logged as a retry warning, but no pause follows because nothing is sent
    // after it.
    const Result<UdpAnswer> result = expect_data(7, DataReceiveOptions{0, 2000});

    ASSERT_TRUE(std::holds_alternative<DriverError>(result));
    const DriverError& error = std::get<DriverError>(result);
    EXPECT_EQ(error.code, DriverErrorCode::ExchangeFailed);
    // A data exchange that runs out of attempts gives this general text, without the fragment
    // detail that the Ok exchange adds.
    EXPECT_EQ(error.message, L"Invalid device response");
    EXPECT_EQ(messenger.sent().size(), 1u);
    EXPECT_TRUE(clock.sleeps_ms().empty());
    EXPECT_EQ(clock.elapsed_ms(), 1000u);
    EXPECT_EQ(log_lines(log),
              std::vector<std::string>{"warning: UDP GetV2 timeout, retry attempt=1, "
                                       "expected_index=7, timeout_ms=1000"});
}

TEST(ReliableUdpTransferDataTest, SchedulesFollowRetriesAndTheCap)
{
    struct Case {
        const char* name;
        // Zero leaves the rig's estimator without a sample, which makes the RTO 1000 ms.
        double rto_ms;  // 0: without sample
        DataReceiveOptions options;
        // Left empty in the row where only waits and pauses are compared.
        std::vector<std::uint64_t> send_times;
        std::vector<unsigned> waits;
        std::vector<std::uint64_t> pauses;
        // The RTO before the cap, since that is the value the warning names: 5000 even where the
        // wait itself lasts 2000 ms.
        std::uint32_t logged_timeout_ms;
    };
    // A wait is the smaller of RTO and cap. For RTO 5000 and cap 2000 the sends fall at 0, 2000 +
    // 1000 = 3000 and 3000 + 2000 + 2000 = 7000. Pauses double from 1000 ms and stay at 16000 ms
    // from the fifth on.
    const Case cases[] = {
        {"GetV2 chunk, RTO 1000", 0, {2, 2000}, {0, 2000, 5000}, {1000, 1000, 1000},
         {1000, 2000}, 1000},
        {"GetV2 chunk, RTO 5000 capped to 2000", 5000, {2, 2000}, {0, 3000, 7000},
         {2000, 2000, 2000}, {1000, 2000}, 5000},
        {"cap above the RTO", 700, {1, 2000}, {0, 1700}, {700, 700}, {1000}, 700},
        {"Test request, no cap", 0, {5, 0}, {0, 2000, 5000, 10000, 19000, 36000},
         std::vector<unsigned>(6, 1000), {1000, 2000, 4000, 8000, 16000}, 1000},
        {"pauses stop growing at 16 s", 500, {7, 0}, {}, std::vector<unsigned>(8, 500),
         {1000, 2000, 4000, 8000, 16000, 16000, 16000}, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        if (c.rto_ms > 0) {
            rig.estimator = estimator_with_rto(c.rto_ms);
        }

        const Result<UdpAnswer> result = rig.expect_data(0, c.options);

        ASSERT_TRUE(std::holds_alternative<DriverError>(result));
        EXPECT_EQ(std::get<DriverError>(result).code, DriverErrorCode::ExchangeFailed);
        EXPECT_EQ(std::get<DriverError>(result).message, L"Invalid device response");
        if (!c.send_times.empty()) {
            EXPECT_EQ(send_times(rig.messenger), c.send_times);
        }
        EXPECT_EQ(rig.messenger.sent().size(), c.options.retries + 1);
        EXPECT_EQ(receive_timeouts(rig.messenger), c.waits);
        EXPECT_EQ(rig.clock.sleeps_ms(), c.pauses);
        std::vector<std::string> expected;
        // The last attempt logs its timeout like the others, so there is one record more than
        // there are retries.
        for (std::uint32_t attempt = 1; attempt <= c.options.retries + 1; ++attempt) {
            expected.push_back("warning: UDP GetV2 timeout, retry attempt=" +
                               std::to_string(attempt) + ", expected_index=0, timeout_ms=" +
                               std::to_string(c.logged_timeout_ms));
        }
        EXPECT_EQ(rig.lines(), expected);
    }
}

TEST_F(ReliableUdpTransferTest, DataWaitSkipsOtherIndicesOksAndUndecodableBytes)
{
    // The third answer has the expected index and is still skipped, because an Ok never stands in
    // for data. That is why one warning below shows 3 both as expected and as got; an Ok without
    // an index shows as 0.
    messenger.answer(data_answer(2, 0, "old"), 100)
        .answer(ok_answer(), 100)
        .answer(ok_answer(3), 100)
        .answer(kUndecodable, 100)
        .answer(data_answer(3, 4000, "chunk three"), 100);

    const Result<UdpAnswer> result = expect_data(3, DataReceiveOptions{2, 2000});

    ASSERT_TRUE(std::holds_alternative<UdpAnswer>(result));
    const UdpAnswer& answer = std::get<UdpAnswer>(result);
    EXPECT_EQ(answer.status, UdpAnswerStatus::Data);
    EXPECT_EQ(answer.index, 3u);
    EXPECT_EQ(answer.total, 4000u);
    EXPECT_EQ(answer.payload, "chunk three");
    // Stays false although index is filled in: for a data answer the number is read from index
    // alone.
    EXPECT_FALSE(answer.has_index);
    EXPECT_EQ(messenger.sent().size(), 1u);
    EXPECT_EQ(receive_timeouts(messenger), (std::vector<unsigned>{1000, 900, 800, 700, 600}));
    EXPECT_EQ(log_lines(log),
              (std::vector<std::string>{
                  "warning: UDP stale GetV2 data: expected_index=3, got_index=2",
                  "warning: UDP stale GetV2 data: expected_index=3, got_index=0",
                  "warning: UDP stale GetV2 data: expected_index=3, got_index=3",
                  "warning: UDP invalid payload while waiting for GetV2 data",
              }));
    // Five answers 100 ms apart, timed from the start of the wait and not from the last skipped
    // answer.
    EXPECT_EQ(estimator.srtt_ms, 500.0);
}

TEST_F(ReliableUdpTransferTest, DataAnswerAfterRetriesFeedsTheEstimator)
{
    estimator = estimator_with_rto(600);
    // Two whole waits pass in silence, so the 300 ms are measured in the third wait alone.
    messenger.silence().silence().answer(data_answer(0, 0, "{}"), 300);

    const Result<UdpAnswer> result = expect_data(0, DataReceiveOptions{5, 0});

    ASSERT_TRUE(std::holds_alternative<UdpAnswer>(result));
    EXPECT_EQ(messenger.sent().size(), 3u);
    EXPECT_EQ(clock.sleeps_ms(), (std::vector<std::uint64_t>{1000, 2000}));
    // With earlier values present, a sample is blended in: rttvar = 3/4 * 0 + 1/4 * |600 - 300| =
    // 75 and srtt = 7/8 * 600 + 1/8 * 300 = 562.5. The deviation is taken from the old srtt; the
    // new one would give about 65.6.
    EXPECT_DOUBLE_EQ(estimator.rttvar_ms, 75.0);
    EXPECT_DOUBLE_EQ(estimator.srtt_ms, 562.5);
}

// --- post --------------------------------------------------------------------------------

TEST_F(ReliableUdpTransferTest, PostRetriesAFragmentWhoseAcknowledgementIsMissingTwice)
{
    const std::vector<std::string> fragments = fragments_of(3);
    // The 10 ms sample gives 10 + 4 * 5 = 30 ms, raised to the lower bound of 500, so both silent
    // waits for the second fragment last 500 ms instead of the first one's 1000.
    messenger.answer(ok_answer(0), 10).silence(2).answer(ok_answer(1), 20).answer(ok_answer(2), 30);

    EXPECT_FALSE(post(fragments).has_value());

    EXPECT_EQ(sent_bytes(messenger), (std::vector<std::string>{fragments[0], fragments[1],
                                                               fragments[1], fragments[1],
                                                               fragments[2]}));
    EXPECT_EQ(clock.sleeps_ms(), (std::vector<std::uint64_t>{1000, 2000}));
    // elapsed_ms counts from the latest send of a fragment, 20 and not 4020 for the second. The
    // total covers waits and pauses too: 10 + (500 + 1000) + (500 + 2000) + 20 + 30 = 4060.
    EXPECT_EQ(log_lines(log),
              (std::vector<std::string>{
                  "info: UDP PostV2: pack=regular, fragments=3, transfer_id=9, indexed_ack=true",
                  "info: UDP PostV2 ACK ok: fragment=1/3, index=0, elapsed_ms=10",
                  "warning: UDP PostV2 ACK timeout: fragment=2/3, attempt=1, timeout_ms=500",
                  "warning: UDP PostV2 ACK timeout: fragment=2/3, attempt=2, timeout_ms=500",
                  "info: UDP PostV2 ACK ok: fragment=2/3, index=1, elapsed_ms=20",
                  "info: UDP PostV2 ACK ok: fragment=3/3, index=2, elapsed_ms=30",
                  "info: UDP PostV2 complete: pack=regular, fragments=3, transfer_id=9, "
                  "total_elapsed_ms=4060",
              }));
}

TEST_F(ReliableUdpTransferTest, PostWaitsForLaterFragmentsWithTheUpdatedRto)
{
    messenger.answer(ok_answer(0), 200).silence().answer(ok_answer(1), 400);

    EXPECT_FALSE(post(fragments_of(2)).has_value());

    // The first acknowledgement sets srtt 200 and rttvar 100, so the next wait is 200 + 4 * 100 =
    // 600 ms. The silent wait changes nothing, and the resend waits 600 ms again.
    EXPECT_EQ(receive_timeouts(messenger), (std::vector<unsigned>{1000, 600, 600}));
    // The 400 ms sample gives rttvar = 3/4 * 100 + 1/4 * 200 = 125 and srtt = 7/8 * 200 + 1/8 *
    // 400 = 225, and 225 + 4 * 125 = 725.
    EXPECT_EQ(current_rto_ms(estimator), 725u);
}

TEST_F(ReliableUdpTransferTest, PostAcknowledgementsMustCarryTheFragmentIndex)
{
    // A post matches in indexed mode even for a single fragment, so the Ok without an index is
    // refused although index 0 is expected and the log shows it as 0.
    messenger.answer(ok_answer(), 10).answer(ok_answer(1), 10).answer(ok_answer(0), 10);

    EXPECT_FALSE(post(fragments_of(1)).has_value());

    EXPECT_EQ(messenger.sent().size(), 1u);
    const std::vector<std::string> lines = log_lines(log);
    // The start, two stale answers, the acknowledgement and the completion. The size is asserted
    // because the lines below index into the vector.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1], "warning: UDP stale Ok ACK: expected_index=0, got_index=0");
    EXPECT_EQ(lines[2], "warning: UDP stale Ok ACK: expected_index=0, got_index=1");
    // 30 ms, since the time runs from the send across both skipped answers.
    EXPECT_EQ(lines[3], "info: UDP PostV2 ACK ok: fragment=1/1, index=0, elapsed_ms=30");
}

TEST_F(ReliableUdpTransferTest, FragmentNeverAcknowledgedFailsThePostWithItsDetail)
{
    estimator = estimator_with_rto(2350);
    // Acknowledged within the millisecond: the RTO stays 2350.
    messenger.answer(ok_answer(0)).answer(ok_answer(1));

    const MaybeError error = post(fragments_of(7), PacketKind::Last, 3);

    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, DriverErrorCode::ExchangeFailed);
    EXPECT_EQ(error->message, kAckTimedOut + L": fragment 3/7, timeout_ms=2350, retries=5");
    // The first two fragments go out once and the third six times, the first send plus five
    // retries. Fragments 4 to 7 are not sent: each waits for the acknowledgement of the one before
    // it.
    const std::vector<std::string> fragments = fragments_of(7);
    std::vector<std::string> expected_sent{fragments[0], fragments[1]};
    expected_sent.insert(expected_sent.end(), 6, fragments[2]);
    EXPECT_EQ(sent_bytes(messenger), expected_sent);
    EXPECT_EQ(clock.sleeps_ms(), (std::vector<std::uint64_t>{1000, 2000, 4000, 8000, 16000}));
    std::vector<std::string> expected{
        "info: UDP PostV2: pack=last, fragments=7, transfer_id=3, indexed_ack=true",
        "info: UDP PostV2 ACK ok: fragment=1/7, index=0, elapsed_ms=0",
        "info: UDP PostV2 ACK ok: fragment=2/7, index=1, elapsed_ms=0",
    };
    for (int attempt = 1; attempt <= 6; ++attempt) {
        expected.push_back("warning: UDP PostV2 ACK timeout: fragment=3/7, attempt=" +
                           std::to_string(attempt) + ", timeout_ms=2350");
    }
    // A post that gives up writes this record where a successful one writes its completion. It
    // repeats the detail of the returned error.
    expected.push_back(
        "error: UDP PostV2 failed waiting ACK: fragment 3/7, timeout_ms=2350, retries=5");
    EXPECT_EQ(log_lines(log), expected);
    EXPECT_EQ(current_rto_ms(estimator), 2350u);
}

TEST_F(ReliableUdpTransferTest, EmptyPostSendsNothingAndSucceeds)
{
    // With no fragment there is nothing to wait for, so no answer is scripted. Both the start and
    // the completion are logged all the same.
    EXPECT_FALSE(post({}, PacketKind::First, 7).has_value());

    EXPECT_TRUE(messenger.sent().empty());
    EXPECT_EQ(log_lines(log),
              (std::vector<std::string>{
                  "info: UDP PostV2: pack=first, fragments=0, transfer_id=7, indexed_ack=true",
                  "info: UDP PostV2 complete: pack=first, fragments=0, transfer_id=7, "
                  "total_elapsed_ms=0",
              }));
}

TEST(ReliableUdpTransferPostTest, RecordsNameThePacketKind)
{
    struct Case {
        PacketKind kind;
        std::string word;
    };
    // The cast value is none of the three kinds; it must give a word of its own and not fail the
    // post.
    const Case cases[] = {
        {PacketKind::First, "first"},
        {PacketKind::Regular, "regular"},
        {PacketKind::Last, "last"},
        {static_cast<PacketKind>(5), "unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        Rig rig;
        // An empty post writes the two records that name the kind, without any answer to script.
        EXPECT_FALSE(rig.post({}, c.kind, 1).has_value());
        const std::vector<std::string> lines = rig.lines();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "info: UDP PostV2: pack=" + c.word +
                                ", fragments=0, transfer_id=1, indexed_ack=true");
        // A prefix test: the search is confined to position 0.
        EXPECT_EQ(lines[1].rfind("info: UDP PostV2 complete: pack=" + c.word + ", ", 0), 0u);
    }
}

TEST(ReliableUdpTransferPostTest, FragmentsTakenOverAreSentAlikeAndReleasedOnceAcknowledged)
{
    struct Case {
        const char* name;
        // Fills a messenger instead of holding one, because each case is run twice, each time with
        // a fresh rig.
        std::function<void(ScriptedMessenger&)> script;
        // Number of leading fragments that get their Ok, which are the ones expected to be empty
        // afterwards.
        std::size_t acknowledged;
    };
    const Case cases[] = {
        {"every fragment acknowledged, one after a resend",
         [](ScriptedMessenger& m) {
             m.answer(ok_answer(0), 10).silence().answer(ok_answer(1), 20).answer(ok_answer(2), 30);
             m.answer(ok_answer(3), 5);
         },
         4},
        {"the third never acknowledged",
         [](ScriptedMessenger& m) { m.answer(ok_answer(0), 10).answer(ok_answer(1), 10); }, 2},
    };
    struct Outcome {
        MaybeError error;
        std::vector<std::string> sent;
        std::vector<std::string> lines;
    };
    // One rig at a time: each has its own virtual clock.
    auto run = [](const Case& c, std::vector<std::string>* owned) {
        Rig rig;
        c.script(rig.messenger);
        const PostTransferContext context{{}, 9, PacketKind::Regular};
        Outcome outcome;
        // std::move picks the overload by value category; context and fragment texts equal those
        // of rig.post, so the two outcomes can be compared directly.
        outcome.error = owned != nullptr
                            ? ReliableUdpTransfer::send_post_fragments(rig.messenger, rig.estimator, context,
                                                                       std::move(*owned))
                            : rig.post(fragments_of(4));
        outcome.sent = sent_bytes(rig.messenger);
        outcome.lines = rig.lines();
        return outcome;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This run is the reference: the run with owned fragments must give the same error,
        // datagrams and records.
        const Outcome shared = run(c, nullptr);
        std::vector<std::string> owned = fragments_of(4);
        const Outcome taken = run(c, &owned);
        // Ends the test on a mismatch, so that the message below is not read from an empty
        // optional.
        ASSERT_EQ(taken.error.has_value(), shared.error.has_value());
        if (shared.error) {
            EXPECT_EQ(taken.error->message, shared.error->message);
        }
        // A resend needs the text again, so a fragment released before its Ok would show up here
        // as an empty datagram.
        EXPECT_EQ(taken.sent, shared.sent);
        EXPECT_EQ(taken.lines, shared.lines);
        for (std::size_t i = 0; i < owned.size(); ++i) {
            SCOPED_TRACE(i);
            // With two acknowledged, elements 0 and 1 are expected to be empty. Element 2, sent
            // without an Ok, and element 3, never sent, keep their text.
            EXPECT_EQ(owned[i].empty(), i < c.acknowledged);
        }
    }
}

TEST_F(ReliableUdpTransferTest, FragmentTimeoutDetail)
{
    struct Case {
        std::uint16_t index;
        std::size_t count;
        std::uint32_t timeout_ms;
        std::uint32_t retries;
        std::string expected;
    };
    // The index counts from 0 and the text from 1. Index 65535 must give 65536, so the sum may not
    // be cut to 16 bits. An index beyond the count is printed as it is, 10/3, without clamping.
    const Case cases[] = {
        {2, 7, 2350, 5, "fragment 3/7, timeout_ms=2350, retries=5"},
        {0, 1, 1000, 5, "fragment 1/1, timeout_ms=1000, retries=5"},
        {65535, 65536, 30000, 5, "fragment 65536/65536, timeout_ms=30000, retries=5"},
        {9, 3, 500, 0, "fragment 10/3, timeout_ms=500, retries=0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(ReliableUdpTransfer::make_fragment_timeout_detail(c.index, c.count,
                                                                    c.timeout_ms, c.retries),
                  c.expected);
    }
}

}  // namespace
