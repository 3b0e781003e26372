#include "transport/AsioUdpMessenger.h"

#include "infra/Locale.h"
#include "support/LoopbackPeer.h"
#include "support/VirtualClock.h"
#include "support/VirtualPause.h"
#include "transport/RefusedReceiveTimeout.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace {

using asio::ip::udp;
using zentravik::DriverError;
using zentravik::DriverErrorCode;
using zentravik::Result;
using zentravik::infra::Locale;
using zentravik::testing::LoopbackPeer;
using zentravik::testing::VirtualClock;
using zentravik::testing::VirtualPause;
using zentravik::transport::AsioUdpMessenger;
using zentravik::transport::NativeSocket;
using zentravik::transport::Readiness;
using zentravik::transport::Received;
using zentravik::transport::TurnWait;
using zentravik::testing::RefusedReceiveTimeout;
using zentravik::transport::wait_for_datagram;

// Real time, not virtual: how long a loopback datagram may take to arrive before the test fails.
constexpr std::chrono::milliseconds kArrival{2000};

// The English text, so a test that compares it needs the locale set to "en" first.
const std::wstring kTimedOut = L"UDP response timed out";

// A messenger on the virtual clock with a peer as its target; the peer has learnt the
// messenger's port from a first datagram.
struct MessengerRig : ::testing::Test {
    // The order of these members matters: the pause refers to the clock and the messenger's
    // handler refers to the pause, so the messenger is built after both and destroyed before them.
    VirtualClock clock;
    VirtualPause pause{clock};
    AsioUdpMessenger messenger;
    LoopbackPeer app;
    udp::endpoint messenger_endpoint;

    void SetUp() override
    {
        Locale::set_locale(std::wstring_view(L"en"));
        ASSERT_FALSE(messenger.open_failure().has_value());
        pause.install(messenger);
        messenger.set_target_endpoint(app.endpoint());
        ASSERT_FALSE(messenger.send("hello").has_value());
        // Fills in the address the datagram came from, which `queue` and the tests use to send
        // back. A failed assertion in SetUp keeps the test body from running.
        ASSERT_TRUE(app.receive(kArrival, &messenger_endpoint).has_value());
    }

    // Sends from `peer` and waits until the datagram is queued at the messenger.
    void queue(LoopbackPeer& peer, const std::string& bytes)
    {
        peer.send_to(bytes, messenger_endpoint);
        // Waiting for readability leaves the datagram in the socket, so the receive under test is
        // the one that takes it.
        ASSERT_TRUE(messenger.wait_readable(kArrival));
    }
};

// The assertion comes first because std::get throws when the result holds a string instead of an
// error.
void expect_timed_out(const Result<std::string>& result)
{
    ASSERT_TRUE(std::holds_alternative<DriverError>(result));
    EXPECT_EQ(std::get<DriverError>(result).code, DriverErrorCode::ExchangeFailed);
    EXPECT_EQ(std::get<DriverError>(result).message, kTimedOut);
}

// Goes without the rig, since the rig sets a target. Covers the three states of a target: never
// set, replaced and cleared; the first and last give the same error.
TEST(AsioUdpMessenger, SendWithoutTargetFailsAndPutsNothingOnTheWire)
{
    Locale::set_locale(std::wstring_view(L"en"));
    AsioUdpMessenger messenger;
    LoopbackPeer app;
    const auto error = messenger.send("x");
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, DriverErrorCode::ConnectFailed);
    EXPECT_EQ(error->message, L"Device network address is not defined");

    // The next call replaces this target; "second" reaching the peer shows that the latest one is
    // used.
    messenger.set_target_endpoint(udp::endpoint(asio::ip::make_address_v4("127.0.0.1"), 9));
    messenger.set_target_endpoint(app.endpoint());
    EXPECT_EQ(messenger.target_endpoint(), app.endpoint());
    ASSERT_FALSE(messenger.send("second").has_value());
    EXPECT_EQ(app.receive(kArrival), std::optional<std::string>("second"));

    messenger.clear_target_endpoint();
    const auto cleared = messenger.send("x");
    ASSERT_TRUE(cleared.has_value());
    EXPECT_EQ(cleared->message, L"Device network address is not defined");
    // Proving that nothing came means waiting the whole time, so this wait is kept short.
    EXPECT_FALSE(app.receive(std::chrono::milliseconds(50)).has_value());
}

// The socket is read before the first pause: the clock stays at 0 and no pause is recorded.
TEST_F(MessengerRig, QueuedDatagramIsReturnedAtTheFirstCheck)
{
    queue(app, "queued");
    udp::endpoint sender;
    const Result<std::string> result = messenger.receive_from(sender, 1000);
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_EQ(std::get<std::string>(result), "queued");
    EXPECT_EQ(sender, app.endpoint());
    EXPECT_EQ(clock.elapsed_ms(), 0u);
    EXPECT_TRUE(pause.pauses_ms.empty());
}

// With a time-out of 0 the call ends before it reads the socket, even though a datagram is
// waiting. The next call, with 100 ms, still finds it.
TEST_F(MessengerRig, ZeroTimeOutTimesOutAtOnceAndLeavesTheQueueAlone)
{
    queue(app, "kept");
    expect_timed_out(messenger.receive(0));
    const Result<std::string> later = messenger.receive(100);
    ASSERT_TRUE(std::holds_alternative<std::string>(later));
    EXPECT_EQ(std::get<std::string>(later), "kept");
}

// UDP allows a datagram of no bytes, so an empty string is a valid result and must not be taken
// for a time-out. One call returns one datagram.
TEST_F(MessengerRig, EmptyDatagramIsADatagramAndTheNextOneWaitsItsTurn)
{
    queue(app, "");
    app.send_to("behind", messenger_endpoint);
    const Result<std::string> first = messenger.receive(1000);
    ASSERT_TRUE(std::holds_alternative<std::string>(first));
    EXPECT_EQ(std::get<std::string>(first), "");
    const Result<std::string> second = messenger.receive(1000);
    ASSERT_TRUE(std::holds_alternative<std::string>(second));
    EXPECT_EQ(std::get<std::string>(second), "behind");
}

// Each pause is the smaller of 10 ms and the time left: for 25 ms that gives 10, 10 and then 5, so
// the wait never runs past its deadline.
TEST_F(MessengerRig, TimeOutComesAtTheDeadlineAfterPausesOfAtMostTenMilliseconds)
{
    struct Case {
        unsigned timeout_ms;
        std::vector<std::uint64_t> pauses_ms;
    };
    const Case cases[] = {
        {1, {1}},
        {10, {10}},
        {25, {10, 10, 5}},
        {1000, std::vector<std::uint64_t>(100, 10)},
    };
    // The cases share one clock and one record of pauses, so the record is cleared and time is
    // measured from each case's start. The last case makes 100 pauses of up to 5 ms real time,
    // about half a second.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeout_ms);
        pause.pauses_ms.clear();
        const std::uint64_t start = clock.elapsed_ms();
        udp::endpoint sender;
        expect_timed_out(messenger.receive_from(sender, c.timeout_ms));
        EXPECT_EQ(clock.elapsed_ms() - start, c.timeout_ms);
        EXPECT_EQ(pause.pauses_ms, c.pauses_ms);
    }
}

// The strangers differ from the target in port and in address, so both parts of the sender have to
// be compared.
TEST_F(MessengerRig, ReceiveDropsOtherSendersUntilTheTargetAnswers)
{
    LoopbackPeer other_port;
    LoopbackPeer other_address("127.0.0.2");
    queue(other_port, "from another port");
    queue(other_address, "from another address");
    bool answered = false;
    // Runs before the real wait of the same pause. The answer goes out once 300 virtual
    // milliseconds have passed; as it may arrive a pause or more later, the time is checked as a
    // range below.
    pause.before = [&](std::uint64_t at_ms, std::uint64_t) {
        if (!answered && at_ms >= 300) {
            app.send_to("from the app", messenger_endpoint);
            answered = true;
        }
    };
    const Result<std::string> result = messenger.receive(1000);
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_EQ(std::get<std::string>(result), "from the app");
    EXPECT_GE(clock.elapsed_ms(), 300u);
    EXPECT_LT(clock.elapsed_ms(), 1000u);
}

// A dropped datagram must not restart the time-out: "two" is sent at 500 ms, yet the wait ends at
// 1000 and not at 1500.
TEST_F(MessengerRig, OtherSendersAloneEndInTheTimeOutAtTheOriginalDeadline)
{
    LoopbackPeer other_port;
    queue(other_port, "one");
    bool sent = false;
    pause.before = [&](std::uint64_t at_ms, std::uint64_t) {
        if (sent || at_ms < 500) return;
        other_port.send_to("two", messenger_endpoint);
        sent = true;
    };
    expect_timed_out(messenger.receive(1000));
    EXPECT_EQ(clock.elapsed_ms(), 1000u);

    // receive_from takes any sender.
    queue(other_port, "three");
    udp::endpoint sender;
    const Result<std::string> any = messenger.receive_from(sender, 1000);
    ASSERT_TRUE(std::holds_alternative<std::string>(any));
    EXPECT_EQ(std::get<std::string>(any), "three");
    EXPECT_EQ(sender, other_port.endpoint());
}

// The target is cleared after the datagram was queued. With no target no sender can match, so the
// wait runs its full 100 ms.
TEST_F(MessengerRig, WithoutTargetEveryDatagramIsDropped)
{
    queue(app, "unwanted");
    messenger.clear_target_endpoint();
    expect_timed_out(messenger.receive(100));
    EXPECT_EQ(clock.elapsed_ms(), 100u);
}

TEST_F(MessengerRig, OversizedDatagramIsCutOrDiscardedByPlatform)
{
    // Longer than the 1024 bytes that one receive returns. "small" is sent after it so that a
    // platform which discards the long datagram still has one to return.
    const std::string big(1500, 'b');
    queue(app, big);
    app.send_to("small", messenger_endpoint);
    const Result<std::string> result = messenger.receive(1000);
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
#if defined(_WIN32)
    // Windows reports the datagram as too long and drops it; the wait goes on.
    EXPECT_EQ(std::get<std::string>(result), "small");
#else
    // Other systems hand over the first 1024 bytes and lose the rest of the datagram.
    EXPECT_EQ(std::get<std::string>(result), big.substr(0, 1024));
#endif
}

// Sends a datagram to the messenger when a receive still runs after a real 2 s, so that a read
// that blocks ends in a failed test instead of a hang.
class Watchdog {
public:
    Watchdog(LoopbackPeer& peer, udp::endpoint to)
        : thread_([this, &peer, to] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (done_changed_.wait_for(lock, std::chrono::seconds(2), [this] { return done_; })) return;
              fired_ = true;
              peer.send_to("watchdog", to);
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            done_ = true;
        }
        done_changed_.notify_one();
        thread_.join();
    }
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    bool fired()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return fired_;
    }

private:
    std::mutex mutex_;
    std::condition_variable done_changed_;
    bool done_ = false;
    bool fired_ = false;
    std::thread thread_;
};

TEST_F(MessengerRig, AReadThatFindsNothingOrFailsEndsTheReceiveAtTheDeadline)
{
    struct Case {
        const char* what;
        Received::Kind found;
        // The time the read takes: its whole limit when it waited, none when it failed at once.
        bool waits_its_limit;
        std::vector<std::uint64_t> sleeps_ms;
    };
    const Case cases[] = {
        // As after Linux drops a datagram with a bad checksum that had woken the read.
        {"the read finds nothing within its limit", Received::Kind::Nothing, true, {}},
        {"the read fails at once", Received::Kind::Failed, false, {10, 10, 5}},
    };
    // A loop that does not pause would call the read without end: past this many calls the
    // clock jumps beyond the deadline, so that it ends as a failure.
    constexpr unsigned kSpinLimit = 10000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::uint64_t> limits_ms;
        messenger.set_receive([&](AsioUdpMessenger&, AsioUdpMessenger::Buffer&, udp::endpoint&,
                                  std::chrono::milliseconds limit, TurnWait) {
            limits_ms.push_back(static_cast<std::uint64_t>(limit.count()));
            if (limits_ms.size() > kSpinLimit) clock.advance_ms(3600000);
            if (c.waits_its_limit) clock.advance(limit);
            return Received{c.found};
        });
        const std::uint64_t start = clock.elapsed_ms();
        const std::size_t sleeps_before = clock.sleeps_ms().size();
        udp::endpoint sender;
        expect_timed_out(messenger.receive_from(sender, 25));
        EXPECT_EQ(limits_ms, (std::vector<std::uint64_t>{10, 10, 5}));
        EXPECT_EQ(clock.elapsed_ms() - start, 25u);
        const std::vector<std::uint64_t> sleeps(clock.sleeps_ms().begin() + static_cast<std::ptrdiff_t>(sleeps_before),
                                                clock.sleeps_ms().end());
        EXPECT_EQ(sleeps, c.sleeps_ms);
    }
}

// The bounded wait costs one system call a turn but ends late by the kernel's rounding of its
// time-out to ticks, so only the turns that cannot reach the deadline with that lateness use it.
TEST_F(MessengerRig, TurnsThatCouldReachTheDeadlineWaitPrecisely)
{
    struct Turn {
        std::uint64_t limit_ms;
        TurnWait wait;
        bool operator==(const Turn& other) const { return limit_ms == other.limit_ms && wait == other.wait; }
    };
    constexpr TurnWait B = TurnWait::Bounded;
    constexpr TurnWait P = TurnWait::Precise;
    struct Case {
        unsigned timeout_ms;
        // How much later than its limit a bounded wait ends, as a coarse kernel tick makes it.
        std::uint64_t bounded_late_ms;
        std::vector<Turn> turns;
    };
    const Case cases[] = {
        {25, 0, {{10, P}, {10, P}, {5, P}}},
        {31, 0, {{10, B}, {10, P}, {10, P}, {1, P}}},
        {100, 0, {{10, B}, {10, B}, {10, B}, {10, B}, {10, B}, {10, B}, {10, B}, {10, P}, {10, P}, {10, P}}},
        {100, 8, {{10, B}, {10, B}, {10, B}, {10, B}, {10, P}, {10, P}, {8, P}}},
        // A bounded wait that a 100 Hz kernel ends two ticks late still leaves the deadline ahead.
        {60, 20, {{10, B}, {10, P}, {10, P}, {10, P}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.timeout_ms << " ms, bounded waits " << c.bounded_late_ms << " ms late");
        std::vector<Turn> turns;
        messenger.set_receive([&](AsioUdpMessenger&, AsioUdpMessenger::Buffer&, udp::endpoint&,
                                  std::chrono::milliseconds limit, TurnWait wait) {
            turns.push_back(Turn{static_cast<std::uint64_t>(limit.count()), wait});
            clock.advance(limit + std::chrono::milliseconds(wait == B ? c.bounded_late_ms : 0));
            return Received{Received::Kind::Nothing};
        });
        const std::uint64_t start = clock.elapsed_ms();
        udp::endpoint sender;
        expect_timed_out(messenger.receive_from(sender, c.timeout_ms));
        EXPECT_EQ(clock.elapsed_ms() - start, c.timeout_ms);
        EXPECT_TRUE(turns == c.turns) << turns.size() << " turns";
    }
}

TEST_F(MessengerRig, TheRealReadEndsAtItsLimitWhenNothingArrives)
{
    // Limits that change and repeat, zero included, which the system would read as no limit.
    const std::chrono::milliseconds limits[] = {std::chrono::milliseconds(0), std::chrono::milliseconds(5),
                                                std::chrono::milliseconds(5), std::chrono::milliseconds(10),
                                                std::chrono::milliseconds(1), std::chrono::milliseconds(0)};
    AsioUdpMessenger::Buffer buffer;
    for (const TurnWait wait : {TurnWait::Bounded, TurnWait::Precise}) {
        for (const std::chrono::milliseconds limit : limits) {
            SCOPED_TRACE(testing::Message() << (wait == TurnWait::Bounded ? "bounded " : "precise ") << limit.count());
            Watchdog watchdog(app, messenger_endpoint);
            udp::endpoint sender;
            EXPECT_EQ(messenger.receive_once(buffer, sender, limit, wait).kind, Received::Kind::Nothing);
            EXPECT_FALSE(watchdog.fired()) << "the read blocked until a datagram came";
        }
        queue(app, "after the waits");
        udp::endpoint sender;
        const Received received = messenger.receive_once(buffer, sender, std::chrono::milliseconds(10), wait);
        ASSERT_EQ(received.kind, Received::Kind::Datagram);
        EXPECT_EQ(std::string(buffer.data(), received.length), "after the waits");
        EXPECT_EQ(sender, app.endpoint());
    }
}

#if !defined(_WIN32)
// A socket that refuses the receive time-out still reads what is queued, and a silent peer still
// ends the receive at its deadline without blocking.
TEST_F(MessengerRig, AReceiveTimeOutTheSocketRefusesFallsBackToThePreciseWait)
{
    RefusedReceiveTimeout refused;
    queue(app, "queued");
    const Result<std::string> result = messenger.receive(1000);
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_EQ(std::get<std::string>(result), "queued");
    EXPECT_GT(refused.refused(), 0u);

    Watchdog watchdog(app, messenger_endpoint);
    const std::uint64_t start = clock.elapsed_ms();
    expect_timed_out(messenger.receive(100));
    EXPECT_EQ(clock.elapsed_ms() - start, 100u);
    EXPECT_FALSE(watchdog.fired()) << "the read blocked until a datagram came";
    EXPECT_TRUE(clock.sleeps_ms().empty()) << "the refused read failed and paused";
}
#endif

TEST(AsioUdpMessenger, AReceiveOnTheRealClockEndsAtItsDeadlineWhenNothingArrives)
{
    Locale::set_locale(std::wstring_view(L"en"));
    AsioUdpMessenger messenger;
    LoopbackPeer app;
    messenger.set_target_endpoint(app.endpoint());
    ASSERT_FALSE(messenger.send("hello").has_value());
    udp::endpoint messenger_endpoint;
    ASSERT_TRUE(app.receive(kArrival, &messenger_endpoint).has_value());
    Watchdog watchdog(app, messenger_endpoint);
    expect_timed_out(messenger.receive(30));
    EXPECT_FALSE(watchdog.fired()) << "the receive blocked until a datagram came";
}

TEST(SocketWait, AWaitOnWhatIsNoSocketFails)
{
    // Far beyond any descriptor or handle of this process.
    constexpr NativeSocket kNoSocket = 0x3FFFFFF0;
    EXPECT_EQ(wait_for_datagram(kNoSocket, std::chrono::milliseconds(2000)), Readiness::Failed);
}

}  // namespace
