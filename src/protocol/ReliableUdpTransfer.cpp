#include "protocol/ReliableUdpTransfer.h"

#include "infra/Clock.h"
#include "infra/Locale.h"
#include "infra/Logging.h"
#include "infra/TextConversion.h"
#include "protocol/UdpResponseDecoder.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <variant>

namespace zentravik::protocol {
namespace {

using TimePoint = std::chrono::steady_clock::time_point;

constexpr infra::MessageId kFragmentAckTimedOut{13};
constexpr infra::MessageId kInvalidDeviceResponse{16};
constexpr infra::MessageId kDeviceError{17};

// Counts sends, the first included, while kReportedRetries counts the repeats shown in the error
// text: 6 - 1 = 5. Change both together.
constexpr std::uint32_t kOkAttempts = 6;
constexpr std::uint32_t kReportedRetries = 5;
constexpr std::uint32_t kFirstPauseMs = 1000;
// Data exchanges may retry more often than the Ok ones; their pauses stop growing at 16 s.
constexpr std::uint32_t kLongestPauseShift = 4;

// TimedOut is the one outcome that leads to another send; the other two end the exchange.
enum class AckWaitOutcome { Acknowledged, Failed, TimedOut };

struct AckWaitResult {
    AckWaitOutcome outcome = AckWaitOutcome::TimedOut;
    DriverError error{DriverErrorCode::None, {}};
    // Set for an acknowledged wait, where it becomes the round-trip sample; otherwise 0.
    std::uint32_t elapsed_ms = 0;
};

// One bounded wait: its outcome and, when acknowledged, the accepted answer.
struct AnswerWait {
    AckWaitResult result;
    UdpAnswer answer;
};

// How a wait treats what it cannot accept.
struct WaitRules {
    // Code reported when the peer itself answers Error: UploadFailed for Ok waits, ExchangeFailed
    // for data waits.
    DriverErrorCode error_answer_code;
    const char* undecodable_warning;
};

void warn(const char* text)
{
    infra::log_lazily(infra::kLogWarning, [text] { return std::string(text); });
}

template <typename MakeText>
void warn(MakeText make_text)
{
    infra::log_lazily(infra::kLogWarning, make_text);
}

// Whole milliseconds left; 0 once less than one remains.
std::uint32_t remaining_ms(TimePoint deadline)
{
    // One clock reading serves both the test and the subtraction. With a second reading, the
    // deadline could pass in between and the negative difference would become a huge unsigned
    // wait.
    const TimePoint now = infra::steady_now();
    if (now >= deadline) {
        return 0;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
    return static_cast<std::uint32_t>(left.count());
}

std::uint32_t elapsed_ms_since(TimePoint start)
{
    // Fractions are dropped, so an answer within the first millisecond counts as 0, which
    // take_rtt_sample ignores.
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(infra::steady_now() - start);
    return static_cast<std::uint32_t>(elapsed.count());
}

DriverError error_answer_error(DriverErrorCode code, const UdpAnswer& answer)
{
    // An Error answer without text still needs a message, so the localized one is used; otherwise
    // the peer's own UTF-8 text is passed on.
    if (answer.payload.empty()) {
        return DriverError{code, infra::Locale::get(kDeviceError)};
    }
    return DriverError{code, infra::utf8_to_wide(answer.payload)};
}

// Waits until the deadline for an answer that `matches` accepts. `matches` sees every decoded
// answer but Error ones and logs why it skips one. Skipped answers never move the deadline.
template <typename Matches>
AnswerWait wait_for_answer(transport::IUdpMessenger& messenger, std::uint32_t timeout_ms,
                           const WaitRules& rules, Matches matches)
{
    const TimePoint deadline = infra::steady_now() + std::chrono::milliseconds(timeout_ms);
    const TimePoint start = infra::steady_now();
    AnswerWait wait;
    for (;;) {
        // The time left is worked out again on each pass: with a 1000 ms timeout and a skipped
        // answer after 300 ms, the next receive gets about 700 ms.
        const std::uint32_t left = remaining_ms(deadline);
        if (left == 0) {
            return wait;
        }
        Result<std::string> received = messenger.receive(left);
        if (auto* error = std::get_if<DriverError>(&received)) {
            // ExchangeFailed from the messenger does not end the wait; the deadline test at the
            // top of the loop decides whether to listen again. Other codes are passed on as
            // Failed.
            if (error->code == DriverErrorCode::ExchangeFailed) {
                continue;
            }
            wait.result.outcome = AckWaitOutcome::Failed;
            wait.result.error = std::move(*error);
            return wait;
        }
        UdpAnswer answer;
        if (!UdpResponseDecoder::decode(std::get<std::string>(received), answer)) {
            warn(rules.undecodable_warning);
            continue;
        }
        // Tested before matches, so an Error answer ends the wait whatever index it carries.
        if (answer.status == UdpAnswerStatus::Error) {
            wait.result.outcome = AckWaitOutcome::Failed;
            wait.result.error = error_answer_error(rules.error_answer_code, answer);
            return wait;
        }
        if (!matches(answer)) {
            continue;
        }
        wait.result.outcome = AckWaitOutcome::Acknowledged;
        wait.result.elapsed_ms = elapsed_ms_since(start);
        wait.answer = std::move(answer);
        return wait;
    }
}

// Decides whether an Ok belongs to the awaited frame. With index 3 expected, an Ok carrying 2 is
// refused in both modes and one carrying 3 is accepted in both; an Ok with no index passes only
// when indexed is false.
bool ok_matches(const UdpAnswer& answer, bool indexed, std::uint16_t expected_index)
{
    if (indexed) {
        return answer.has_index && answer.index == expected_index;
    }
    return !answer.has_index || answer.index == expected_index;
}

AckWaitResult wait_for_ok_ack(transport::IUdpMessenger& messenger, std::uint32_t timeout_ms,
                              bool indexed, std::uint16_t expected_index)
{
    const WaitRules rules{DriverErrorCode::UploadFailed,
                          "UDP invalid ACK payload while waiting for Ok"};
    auto matches = [&](const UdpAnswer& answer) {
        if (answer.status != UdpAnswerStatus::Ok) {
            warn("UDP unexpected non-Ok response while waiting for fragment ACK");
            return false;
        }
        if (ok_matches(answer, indexed, expected_index)) {
            return true;
        }
        warn([&] {
            return "UDP stale Ok ACK: expected_index=" + std::to_string(expected_index) +
                   ", got_index=" + std::to_string(answer.index);
        });
        return false;
    };
    return wait_for_answer(messenger, timeout_ms, rules, matches).result;
}

AnswerWait wait_for_data(transport::IUdpMessenger& messenger, std::uint32_t timeout_ms,
                         std::uint16_t expected_index)
{
    const WaitRules rules{DriverErrorCode::ExchangeFailed,
                          "UDP invalid payload while waiting for GetV2 data"};
    auto matches = [&](const UdpAnswer& answer) {
        if (answer.status == UdpAnswerStatus::Data && answer.index == expected_index) {
            return true;
        }
        warn([&] {
            return "UDP stale GetV2 data: expected_index=" + std::to_string(expected_index) +
                   ", got_index=" + std::to_string(answer.index);
        });
        return false;
    };
    return wait_for_answer(messenger, timeout_ms, rules, matches);
}

// Doubles from 1000 ms without a cap and relies on the callers to stop: they return on attempt 5
// before pausing, so the pauses are 1, 2, 4, 8 and 16 s, 31 s in all.
std::uint32_t ok_pause_ms(std::uint32_t attempt)
{
    return kFirstPauseMs << attempt;
}

// The retry count comes from the caller here, so the shift is capped: attempts 4, 5 and 20 all
// pause 16,000 ms. Without the cap a large attempt would overflow the 32-bit value or shift past
// its width.
std::uint32_t data_pause_ms(std::uint32_t attempt)
{
    return kFirstPauseMs << std::min(attempt, kLongestPauseShift);
}

DriverError ack_timeout_error(const std::string& detail)
{
    return DriverError{DriverErrorCode::ExchangeFailed,
                       infra::Locale::format(kFragmentAckTimedOut, ": " + detail)};
}

// Unlike the envelope's word, values above 2 are shown as they are: unknown.
const char* post_kind_word(PacketKind kind)
{
    switch (kind) {
    case PacketKind::First: return "first";
    case PacketKind::Regular: return "regular";
    case PacketKind::Last: return "last";
    }
    return "unknown";
}

// "3/10": the fragment's place in the post, for its records.
std::string fragment_place(std::size_t position, std::size_t fragment_count)
{
    return std::to_string(position + 1) + "/" + std::to_string(fragment_count);
}

// Sends one fragment until it is acknowledged, at most six times.
MaybeError post_one_fragment(transport::IUdpMessenger& messenger, RtoEstimator& estimator,
                             const std::string& fragment, std::size_t position,
                             std::size_t fragment_count)
{
    const auto index = static_cast<std::uint16_t>(position);
    for (std::uint32_t attempt = 0;; ++attempt) {
        if (MaybeError sent = messenger.send(fragment)) {
            return sent;
        }
        const std::uint32_t timeout_ms = current_rto_ms(estimator);
        const AckWaitResult wait = wait_for_ok_ack(messenger, timeout_ms, true, index);
        if (wait.outcome == AckWaitOutcome::Acknowledged) {
            take_rtt_sample(estimator, wait.elapsed_ms);
            infra::log_lazily(infra::kLogInfo, [&] {
                return "UDP PostV2 ACK ok: fragment=" + fragment_place(position, fragment_count) +
                       ", index=" + std::to_string(index) +
                       ", elapsed_ms=" + std::to_string(wait.elapsed_ms);
            });
            return std::nullopt;
        }
        if (wait.outcome == AckWaitOutcome::Failed) {
            return wait.error;
        }
        warn([&] {
            return "UDP PostV2 ACK timeout: fragment=" + fragment_place(position, fragment_count) +
                   ", attempt=" + std::to_string(attempt + 1) +
                   ", timeout_ms=" + std::to_string(timeout_ms);
        });
        if (attempt + 1 == kOkAttempts) {
            const std::string detail = ReliableUdpTransfer::make_fragment_timeout_detail(
                index, fragment_count, timeout_ms, kReportedRetries);
            infra::log_lazily(infra::kLogError, [&] { return "UDP PostV2 failed waiting ACK: " + detail; });
            return ack_timeout_error(detail);
        }
        infra::sleep_ms(ok_pause_ms(attempt));
    }
}

// "pack=first, fragments=3, transfer_id=7": the post's part of its first and last records.
std::string post_summary(const PostTransferContext& context, std::size_t fragment_count)
{
    return std::string("pack=") + post_kind_word(context.packet_kind) +
           ", fragments=" + std::to_string(fragment_count) +
           ", transfer_id=" + std::to_string(context.transfer_id);
}

// Sends the fragments in order, each until it is acknowledged; with `owned`, the list itself,
// each fragment is released once acknowledged.
MaybeError post_fragments(transport::IUdpMessenger& messenger, RtoEstimator& estimator,
                          const PostTransferContext& context, const std::vector<std::string>& fragments,
                          std::vector<std::string>* owned)
{
    const TimePoint start = infra::steady_now();
    infra::log_lazily(infra::kLogInfo, [&] {
        return "UDP PostV2: " + post_summary(context, fragments.size()) + ", indexed_ack=true";
    });
    for (std::size_t position = 0; position < fragments.size(); ++position) {
        if (MaybeError failed = post_one_fragment(messenger, estimator, fragments[position],
                                                  position, fragments.size())) {
            return failed;
        }
        if (owned != nullptr) std::string().swap((*owned)[position]);
    }
    infra::log_lazily(infra::kLogInfo, [&] {
        return "UDP PostV2 complete: " + post_summary(context, fragments.size()) +
               ", total_elapsed_ms=" + std::to_string(elapsed_ms_since(start));
    });
    return std::nullopt;
}

}  // namespace

MaybeError ReliableUdpTransfer::send_and_expect_ok(transport::IUdpMessenger& messenger,
                                                   RtoEstimator& estimator,
                                                   std::string_view frame, bool indexed,
                                                   std::uint16_t expected_index)
{
    for (std::uint32_t attempt = 0;; ++attempt) {
        if (MaybeError sent = messenger.send(frame)) {
            return sent;
        }
        const std::uint32_t timeout_ms = current_rto_ms(estimator);
        const AckWaitResult wait = wait_for_ok_ack(messenger, timeout_ms, indexed, expected_index);
        if (wait.outcome == AckWaitOutcome::Acknowledged) {
            take_rtt_sample(estimator, wait.elapsed_ms);
            return std::nullopt;
        }
        if (wait.outcome == AckWaitOutcome::Failed) {
            return wait.error;
        }
        warn([&] {
            return "UDP ACK timeout, retry attempt=" + std::to_string(attempt + 1) +
                   ", expected_index=" + std::to_string(expected_index) +
                   ", timeout_ms=" + std::to_string(timeout_ms);
        });
        if (attempt + 1 == kOkAttempts) {
            return ack_timeout_error(
                make_fragment_timeout_detail(expected_index, 1, timeout_ms, kReportedRetries));
        }
        infra::sleep_ms(ok_pause_ms(attempt));
    }
}

Result<UdpAnswer> ReliableUdpTransfer::send_and_expect_data(transport::IUdpMessenger& messenger,
                                                            RtoEstimator& estimator,
                                                            std::string_view frame,
                                                            std::uint16_t expected_index,
                                                            DataReceiveOptions options)
{
    for (std::uint32_t attempt = 0;; ++attempt) {
        if (MaybeError sent = messenger.send(frame)) {
            return *sent;
        }
        const std::uint32_t timeout_ms = current_rto_ms(estimator);
        const std::uint32_t wait_ms =
            options.max_wait_ms == 0 ? timeout_ms : std::min(timeout_ms, options.max_wait_ms);
        AnswerWait wait = wait_for_data(messenger, wait_ms, expected_index);
        if (wait.result.outcome == AckWaitOutcome::Acknowledged) {
            take_rtt_sample(estimator, wait.result.elapsed_ms);
            return std::move(wait.answer);
        }
        if (wait.result.outcome == AckWaitOutcome::Failed) {
            return std::move(wait.result.error);
        }
        // The Test request shares this exchange; its warnings name GetV2 too.
        warn([&] {
            return "UDP GetV2 timeout, retry attempt=" + std::to_string(attempt + 1) +
                   ", expected_index=" + std::to_string(expected_index) +
                   ", timeout_ms=" + std::to_string(timeout_ms);
        });
        if (attempt == options.retries) {
            return DriverError{DriverErrorCode::ExchangeFailed,
                               infra::Locale::get(kInvalidDeviceResponse)};
        }
        infra::sleep_ms(data_pause_ms(attempt));
    }
}

MaybeError ReliableUdpTransfer::send_post_fragments(transport::IUdpMessenger& messenger,
                                                    RtoEstimator& estimator,
                                                    PostTransferContext context,
                                                    const std::vector<std::string>& fragments)
{
    return post_fragments(messenger, estimator, context, fragments, nullptr);
}

MaybeError ReliableUdpTransfer::send_post_fragments(transport::IUdpMessenger& messenger,
                                                    RtoEstimator& estimator,
                                                    PostTransferContext context,
                                                    std::vector<std::string>&& fragments)
{
    return post_fragments(messenger, estimator, context, fragments, &fragments);
}

std::string ReliableUdpTransfer::make_fragment_timeout_detail(std::uint16_t index,
                                                              std::size_t fragment_count,
                                                              std::uint32_t timeout_ms,
                                                              std::uint32_t retries)
{
    // The index is shown from 1: index 2 of 5 reads "fragment 3/5".
    return "fragment " + std::to_string(std::uint32_t{index} + 1) + "/" +
           std::to_string(fragment_count) + ", timeout_ms=" + std::to_string(timeout_ms) +
           ", retries=" + std::to_string(retries);
}

}  // namespace zentravik::protocol
