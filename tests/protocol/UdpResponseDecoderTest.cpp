/*
 * Checks how UdpResponseDecoder::decode turns one datagram into a UdpAnswer or refuses it. A table
 * of hand-written datagrams covers the Ok, Data and Error forms and their near misses. Two tests
 * reuse an answer object to show what a refusal leaves in it and what a success clears. The last
 * one runs random bytes of many lengths and checks that the payload size fits the datagram.
 */
#include "protocol/UdpResponseDecoder.h"

#include "support/Bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zentravik::protocol::UdpAnswer;
using zentravik::protocol::UdpAnswerStatus;
using zentravik::protocol::UdpResponseDecoder;
using zentravik::testing::ExactBytes;
using zentravik::testing::from_hex;
using zentravik::testing::RandomBytes;
using zentravik::testing::to_hex;

// The defaults are the values that a successful decode leaves in fields the datagram does not
// carry. has_index marks an Ok that names its fragment; a Data answer fills index but leaves the
// flag false.
UdpAnswer make_answer(UdpAnswerStatus status, std::uint16_t index = 0, std::uint32_t total = 0,
                      std::string payload = {}, bool has_index = false)
{
    UdpAnswer answer;
    answer.status = status;
    answer.index = index;
    answer.total = total;
    answer.payload = std::move(payload);
    answer.has_index = has_index;
    return answer;
}

void expect_answer_eq(const UdpAnswer& expected, const UdpAnswer& actual)
{
    EXPECT_EQ(expected.status, actual.status);
    EXPECT_EQ(expected.index, actual.index);
    EXPECT_EQ(expected.total, actual.total);
    // Payloads are compared as hex so that a NUL or a high byte is readable in a failure message.
    EXPECT_EQ(to_hex(expected.payload), to_hex(actual.payload));
    EXPECT_EQ(expected.has_index, actual.has_index);
}

TEST(UdpResponseDecoderTest, DecodesWellFormedAnswersAndRefusesTheRest)
{
    struct Case {
        const char* name;
        std::string datagram;
        bool accepted;
        UdpAnswer expected;
    };
    // Ok has exactly 1 or 3 bytes. Data needs 8 before its payload: status 01, the marker FF, two
    // bytes of index and four of total, low byte first, so 10 27 00 00 is 0x2710 or 10000. Error
    // takes all bytes after the status as text. The empty expected answers of refused cases are
    // not compared.
    const Case cases[] = {
        {"Ok without index", from_hex("02"), true, make_answer(UdpAnswerStatus::Ok)},
        {"Ok with index 5", from_hex("02 05 00"), true,
         make_answer(UdpAnswerStatus::Ok, 5, 0, "", true)},
        {"Ok index low byte first", from_hex("02 02 01"), true,
         make_answer(UdpAnswerStatus::Ok, 258, 0, "", true)},
        {"Ok with index 0 still carries one", from_hex("02 00 00"), true,
         make_answer(UdpAnswerStatus::Ok, 0, 0, "", true)},
        {"Ok of 2 bytes", from_hex("02 05"), false, {}},
        {"Ok of 4 bytes", from_hex("02 05 00 00"), false, {}},
        {"Data, empty payload", from_hex("01 ff 03 00 10 27 00 00"), true,
         make_answer(UdpAnswerStatus::Data, 3, 10000)},
        {"Data, numbers little-endian", from_hex("01 ff 02 01 04 03 02 01 61 62"), true,
         make_answer(UdpAnswerStatus::Data, 0x0102, 0x01020304, "ab")},
        {"Data payload passes NUL and high bytes", from_hex("01 ff 00 00 00 00 00 00 00 ff 0a"), true,
         make_answer(UdpAnswerStatus::Data, 0, 0, std::string("\0\xff\n", 3))},
        {"Data of 7 bytes", from_hex("01 ff 03 00 10 27 00"), false, {}},
        {"Data of 1 byte", from_hex("01"), false, {}},
        {"Data without the FF marker", from_hex("01 fe 03 00 10 27 00 00"), false, {}},
        {"Error without text", from_hex("00"), true, make_answer(UdpAnswerStatus::Error)},
        {"Error with UTF-8 text", from_hex("00 d0 9e d1 88 d0 b8 d0 b1 d0 ba d0 b0"), true,
         make_answer(UdpAnswerStatus::Error, 0, 0, "\xd0\x9e\xd1\x88\xd0\xb8\xd0\xb1\xd0\xba\xd0\xb0")},
        {"status 3", from_hex("03"), false, {}},
        {"status FF with a Data body", from_hex("ff ff 03 00 10 27 00 00"), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UdpAnswer answer;
        ASSERT_EQ(c.accepted, UdpResponseDecoder::decode(c.datagram, answer));
        if (c.accepted) expect_answer_eq(c.expected, answer);
    }
}

TEST(UdpResponseDecoderTest, EmptyDatagramLeavesTheAnswerAsItWas)
{
    // Each field differs from its reset value, so any write to the answer before the empty
    // datagram is refused would show.
    const UdpAnswer before = make_answer(UdpAnswerStatus::Data, 4, 5, "kept", true);
    UdpAnswer answer = before;
    EXPECT_FALSE(UdpResponseDecoder::decode("", answer));
    expect_answer_eq(before, answer);
}

// A reused answer must not keep the payload or index of the previous datagram.
TEST(UdpResponseDecoderTest, EachAnswerStartsFromResetValues)
{
    UdpAnswer answer;
    // Fills index 7, total 1000 and payload "x". The one-byte Ok that follows carries none of
    // these, so whatever stays behind must come from the first datagram.
    ASSERT_TRUE(UdpResponseDecoder::decode(from_hex("01 ff 07 00 e8 03 00 00 78"), answer));
    ASSERT_TRUE(UdpResponseDecoder::decode(from_hex("02"), answer));
    expect_answer_eq(make_answer(UdpAnswerStatus::Ok), answer);

    // The same check for has_index, which this Ok sets and the Error after it must clear.
    ASSERT_TRUE(UdpResponseDecoder::decode(from_hex("02 09 00"), answer));
    ASSERT_TRUE(UdpResponseDecoder::decode(from_hex("00 65"), answer));
    expect_answer_eq(make_answer(UdpAnswerStatus::Error, 0, 0, "e"), answer);
}

// Every length up to beyond the messenger's buffer, with random bytes under each status; the
// bytes sit in a block of exactly their size, so AddressSanitizer catches a read past the end.
TEST(UdpResponseDecoderTest, AnyDatagramIsDecodedOrRefusedWithinItsBytes)
{
    RandomBytes random(1016);
    for (std::size_t length = 0; length <= 1100; ++length) {
        // With -1 the first byte stays random, which mostly gives unknown statuses. The other
        // values force each known status at every length above zero.
        for (int status : {-1, 0, 1, 2}) {
            std::string bytes = random.next(length);
            if (status >= 0 && length > 0) bytes[0] = static_cast<char>(status);
            // Without the marker nearly all random Data datagrams would be refused, and the
            // reading of index, total and payload would hardly be tried.
            if (status == 1 && length > 1) bytes[1] = '\xff';
            const ExactBytes datagram(bytes);
            UdpAnswer answer;
            // A refusal is accepted here at any length; the table above settles which forms must
            // be taken.
            if (!UdpResponseDecoder::decode(datagram.view(), answer)) continue;
            SCOPED_TRACE(length);
            // The sizes also catch an answer accepted from too few bytes. For Data of 7 bytes,
            // length - 8 wraps to a huge unsigned number that no payload size can equal.
            switch (answer.status) {
            case UdpAnswerStatus::Error: EXPECT_EQ(length - 1, answer.payload.size()); break;
            case UdpAnswerStatus::Data: EXPECT_EQ(length - 8, answer.payload.size()); break;
            case UdpAnswerStatus::Ok: EXPECT_TRUE(answer.payload.empty()); break;
            default: ADD_FAILURE() << "accepted status " << static_cast<int>(answer.status);
            }
        }
    }
}

}  // namespace
