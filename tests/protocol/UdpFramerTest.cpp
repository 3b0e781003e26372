/*
 * Pins the byte layout of UdpFramer datagrams and the rules by which decode accepts or refuses
 * them. Encoding is compared with hex written out by hand, and decoding is fed datagrams built
 * without encode, so a mistake made the same way in both directions still shows. The fragmentation
 * tests then chain the two sides: fragment_post_payload cuts an envelope, and decode must accept
 * the pieces with the right index, total and transfer identifier. A last test runs decode over
 * random bytes of many lengths.
 */
#include "protocol/UdpFramer.h"

#include "support/Bytes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using zentravik::protocol::kPostFragmentBytes;
using zentravik::protocol::MessageType;
using zentravik::protocol::UdpFrame;
using zentravik::protocol::UdpFramer;
using zentravik::testing::ExactBytes;
using zentravik::testing::from_hex;
using zentravik::testing::RandomBytes;
using zentravik::testing::to_hex;

// Nine characters, which fill the identifier field exactly, so no NUL padding is needed after it.
constexpr char kId[] = "1A2B-3C4D";
// The bytes of kId. The blank at the end lets hex_with_id append further bytes directly.
constexpr char kIdHex[] = "31 41 32 42 2d 33 43 34 44 ";

// Arguments left out stay 0 or empty, which is also what decode must report for a field that the
// header does not carry.
UdpFrame make_frame(std::string device_id, MessageType type, std::uint16_t index = 0,
                    std::uint32_t total = 0, std::uint32_t transfer_id = 0, std::string payload = {})
{
    UdpFrame frame;
    frame.device_id = std::move(device_id);
    frame.type = type;
    frame.index = index;
    frame.total = total;
    frame.transfer_id = transfer_id;
    frame.payload = std::move(payload);
    return frame;
}

// Makes types that the tests name no enumerator for, such as 2 and 9, to check that they fall back
// to the short header.
MessageType type_of(unsigned value)
{
    return static_cast<MessageType>(value);
}

std::string hex_with_id(const char* rest)
{
    return from_hex(std::string(kIdHex) + rest);
}

// A PostV2 datagram written out by hand: index low byte first, total and identifier high first.
std::string post_datagram(std::uint16_t index, std::uint32_t total, std::uint32_t transfer_id,
                          std::size_t payload_bytes)
{
    // payload_bytes is taken as given and not compared with total, so the decoding cases can build
    // pieces that are one byte too short or too long.
    std::string datagram(kId);
    datagram.push_back('\x05');
    // Index 258 is 0x0102 and goes out as 02 01.
    for (unsigned shift : {0u, 8u}) datagram.push_back(static_cast<char>((index >> shift) & 0xFF));
    // A total of 2500 is 0x000009C4 and goes out as 00 00 09 c4.
    for (std::uint32_t value : {total, transfer_id}) {
        for (unsigned shift : {24u, 16u, 8u, 0u}) {
            datagram.push_back(static_cast<char>((value >> shift) & 0xFF));
        }
    }
    return datagram + std::string(payload_bytes, 'p');
}

// Payloads are compared as hex so that a mismatch in binary data prints readably. EXPECT rather
// than ASSERT lets the remaining fields be compared after the first difference.
void expect_frame_eq(const UdpFrame& expected, const UdpFrame& actual)
{
    EXPECT_EQ(expected.device_id, actual.device_id);
    EXPECT_EQ(expected.type, actual.type);
    EXPECT_EQ(expected.index, actual.index);
    EXPECT_EQ(expected.total, actual.total);
    EXPECT_EQ(expected.transfer_id, actual.transfer_id);
    EXPECT_EQ(to_hex(expected.payload), to_hex(actual.payload));
}

// Nine identifier bytes and one type byte come first. PostV2 adds a two-byte index, a four-byte
// total and a four-byte transfer identifier, 20 in all; GetV2 has no transfer identifier, which
// gives 16; the short header also has just one index byte, which gives 15.
std::size_t header_bytes(MessageType type)
{
    if (type == MessageType::PostV2) return 20;
    if (type == MessageType::GetV2) return 16;
    return 15;
}

TEST(UdpFramerTest, EncodesEveryHeaderLayoutByteForByte)
{
    struct Case {
        const char* name;
        UdpFrame frame;
        std::string expected;
    };
    // encode writes the fields as they are and does not apply the piece length rule of decode: the
    // PostV2 row carries two bytes, although its index and total call for a full piece of 1004.
    // Values too wide for their field are cut without an error, so index 0x1234 becomes 34 in the
    // short header.
    const Case cases[] = {
        {"ping", make_frame(kId, MessageType::Ping), hex_with_id("00 00 00 00 00 00")},
        {"clear", make_frame(kId, MessageType::Clear), hex_with_id("03 00 00 00 00 00")},
        {"test", make_frame(kId, MessageType::Test), hex_with_id("04 00 00 00 00 00")},
        {"abort", make_frame(kId, MessageType::Abort), hex_with_id("07 00 00 00 00 00")},
        {"GetV2 chunk 258: index low byte first",
         make_frame(kId, MessageType::GetV2, 258), hex_with_id("06 02 01 00 00 00 00")},
        {"PostV2: index little-endian, total and transfer identifier big-endian",
         make_frame(kId, MessageType::PostV2, 0x0102, 0x0A0B0C0D, 0x11223344, "xy"),
         hex_with_id("05 02 01 0a 0b 0c 0d 11 22 33 44 78 79")},
        {"short header keeps only the index's low byte, total big-endian",
         make_frame(kId, MessageType::Test, 0x1234, 0x01020304), hex_with_id("04 34 01 02 03 04")},
        {"short header carries a payload after byte 15",
         make_frame(kId, MessageType::Clear, 0, 0, 0, "pq"), hex_with_id("03 00 00 00 00 00 70 71")},
        {"a type outside the table gets the short header",
         make_frame(kId, type_of(9), 0x0102, 5, 77), hex_with_id("09 02 00 00 00 05")},
        {"GetV2 has no transfer identifier", make_frame(kId, MessageType::GetV2, 1, 2, 3),
         hex_with_id("06 01 00 00 00 00 02")},
        {"short identifier padded with NUL bytes", make_frame("AB", MessageType::Ping),
         from_hex("41 42 00 00 00 00 00 00 00 00 00 00 00 00 00")},
        {"empty identifier", make_frame("", MessageType::Ping), std::string(15, '\0')},
        {"long identifier cut after nine bytes", make_frame("1A2B-3C4D-99", MessageType::Ping),
         hex_with_id("00 00 00 00 00 00")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(to_hex(c.expected), to_hex(UdpFramer::encode(c.frame)));
    }
}

// A full PostV2 piece of 1004 bytes also has its transfer identifier checked once total reaches
// 1008 * (index + 1), which is 1008 for index 0 and 2016 for index 1. From there on it must lie
// between 1 and 16,777,215; below that, even 0 is accepted. The rows on both sides of each limit
// fix this boundary.
TEST(UdpFramerTest, DecodesWellFormedFramesAndRefusesTheRest)
{
    struct Case {
        const char* name;
        std::string datagram;
        bool accepted;
        // Left empty in refused rows, because it is compared only when accepted is true.
        UdpFrame expected;
    };
    // A PostV2 payload must have exactly the length that index and total imply: what remains after
    // index * 1004 bytes, at most 1004, and nothing once the index lies past the end. For a total
    // of 2500, index 2 leaves 2500 - 2008 = 492 bytes, so 491 and 493 are refused, and index 3
    // must be empty. GetV2 and the short header accept payloads without such a rule.
    const Case cases[] = {
        {"ping", hex_with_id("00 00 00 00 00 00"), true, make_frame(kId, MessageType::Ping)},
        {"short header: index byte, total big-endian", hex_with_id("04 34 01 02 03 04"), true,
         make_frame(kId, MessageType::Test, 0x34, 0x01020304)},
        {"short header payload", hex_with_id("03 00 00 00 00 00 70 71"), true,
         make_frame(kId, MessageType::Clear, 0, 0, 0, "pq")},
        {"unknown type as short header", hex_with_id("02 07 00 00 00 09 ff"), true,
         make_frame(kId, type_of(2), 7, 9, 0, "\xff")},
        {"identifier cut at its first NUL", from_hex("41 42 00 43 44 45 46 47 48 00 00 00 00 00 00"),
         true, make_frame("AB", MessageType::Ping)},
        {"14 bytes", hex_with_id("00 00 00 00 00"), false, {}},
        {"GetV2 of 15 bytes", hex_with_id("06 02 01 00 00 00"), false, {}},
        {"GetV2 of 16 bytes", hex_with_id("06 02 01 00 00 00 00"), true,
         make_frame(kId, MessageType::GetV2, 258)},
        {"GetV2 with payload", hex_with_id("06 00 01 00 00 00 05 61"), true,
         make_frame(kId, MessageType::GetV2, 256, 5, 0, "a")},
        {"PostV2 of 16 bytes", post_datagram(0, 0, 0, 0).substr(0, 16), false, {}},
        {"PostV2 of 19 bytes", post_datagram(0, 0, 0, 0).substr(0, 19), false, {}},
        {"PostV2 total 0 and 20 bytes, any transfer identifier", post_datagram(0, 0, 0xDEADBEEF, 0),
         true, make_frame(kId, MessageType::PostV2, 0, 0, 0xDEADBEEF)},
        {"PostV2 total 0 and 21 bytes", post_datagram(0, 0, 1, 1), false, {}},
        {"full fragment, total 1007: transfer identifier 0 accepted", post_datagram(0, 1007, 0, 1004),
         true, make_frame(kId, MessageType::PostV2, 0, 1007, 0, std::string(1004, 'p'))},
        {"full fragment, total 1008: transfer identifier 0 refused", post_datagram(0, 1008, 0, 1004),
         false, {}},
        {"full fragment, total 1008: transfer identifier 16,777,216 refused",
         post_datagram(0, 1008, 0x1000000, 1004), false, {}},
        {"full fragment, total 1008: transfer identifier 1 accepted", post_datagram(0, 1008, 1, 1004),
         true, make_frame(kId, MessageType::PostV2, 0, 1008, 1, std::string(1004, 'p'))},
        {"full fragment, total 1008: transfer identifier 16,777,215 accepted",
         post_datagram(0, 1008, 0xFFFFFF, 1004), true,
         make_frame(kId, MessageType::PostV2, 0, 1008, 0xFFFFFF, std::string(1004, 'p'))},
        {"second full fragment, total 2015: any identifier", post_datagram(1, 2015, 0, 1004), true,
         make_frame(kId, MessageType::PostV2, 1, 2015, 0, std::string(1004, 'p'))},
        {"second full fragment, total 2016: identifier 0 refused", post_datagram(1, 2016, 0, 1004),
         false, {}},
        {"last piece of 2,500 bytes has 492", post_datagram(2, 2500, 7, 492), true,
         make_frame(kId, MessageType::PostV2, 2, 2500, 7, std::string(492, 'p'))},
        {"last piece one byte short", post_datagram(2, 2500, 7, 491), false, {}},
        {"last piece one byte long", post_datagram(2, 2500, 7, 493), false, {}},
        {"index beyond the envelope carries nothing", post_datagram(3, 2500, 7, 0), true,
         make_frame(kId, MessageType::PostV2, 3, 2500, 7)},
        {"index beyond the envelope with a payload", post_datagram(3, 2500, 7, 1), false, {}},
        {"highest index of the largest total", post_datagram(0xFFFF, 0xFFFFFFFF, 1, 1004), true,
         make_frame(kId, MessageType::PostV2, 0xFFFF, 0xFFFFFFFF, 1, std::string(1004, 'p'))},
        {"highest index of the largest total, identifier 0", post_datagram(0xFFFF, 0xFFFFFFFF, 0, 1004),
         false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new frame for each row, so that no value decoded earlier can make a later comparison
        // pass.
        UdpFrame frame;
        // A wrong verdict ends the whole test here, so the rows after it do not run.
        ASSERT_EQ(c.accepted, UdpFramer::decode(c.datagram, frame));
        if (c.accepted) expect_frame_eq(c.expected, frame);
    }
}

TEST(UdpFramerTest, ShortDatagramLeavesTheFrameAsItWas)
{
    // Every field differs from its default, so that clearing the frame before the length check
    // would show.
    const UdpFrame before = make_frame("KEEP", MessageType::Abort, 9, 10, 11, "old");
    UdpFrame frame = before;
    EXPECT_FALSE(UdpFramer::decode(hex_with_id("00 00 00 00 00"), frame));
    expect_frame_eq(before, frame);
}

TEST(UdpFramerTest, DecodeResetsTheFrameBeforeFillingIt)
{
    // The short header has no transfer identifier, so without the reset the old 11 would still be
    // in the frame after decoding.
    UdpFrame frame = make_frame("OLD", MessageType::PostV2, 9, 10, 11, "old payload");
    ASSERT_TRUE(UdpFramer::decode(hex_with_id("00 00 00 00 00 00"), frame));
    expect_frame_eq(make_frame(kId, MessageType::Ping), frame);
}

// encode pads the two letters with seven NUL bytes, and decode has to stop at the first of them
// instead of returning a nine-character identifier.
TEST(UdpFramerTest, TwoLetterIdentifierSurvivesTheRoundTrip)
{
    const std::string datagram = UdpFramer::encode(make_frame("AB", MessageType::Ping));
    UdpFrame frame;
    ASSERT_TRUE(UdpFramer::decode(datagram, frame));
    EXPECT_EQ("AB", frame.device_id);
}

// Distinct bytes, so a piece taken from the wrong place shows.
std::string numbered_payload(std::size_t length)
{
    std::string payload(length, '\0');
    for (std::size_t i = 0; i < length; ++i) payload[i] = static_cast<char>(i % 251);
    return payload;
}

TEST(UdpFramerTest, FragmentsInto1004BytePiecesThatTheAppReassembles)
{
    struct Case {
        std::size_t envelope_bytes;
        std::vector<std::size_t> datagram_bytes;
    };
    // Each size is the piece plus the 20-byte header: 2500 bytes give 1004 + 1004 + 492, hence
    // 1024, 1024 and 512. An exact multiple such as 2008 must not be followed by an empty piece.
    const Case cases[] = {
        {1, {21}},
        {1003, {1023}},
        {1004, {1024}},
        {1005, {1024, 21}},
        {2008, {1024, 1024}},
        {2500, {1024, 1024, 512}},
        {10 * 1004 + 3, {1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 1024, 23}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.envelope_bytes);
        const std::string envelope = numbered_payload(c.envelope_bytes);
        const std::vector<std::string> datagrams = *UdpFramer::fragment_post_payload(kId, envelope, 7);
        std::vector<std::size_t> sizes;
        std::string reassembled;
        for (std::size_t i = 0; i < datagrams.size(); ++i) {
            sizes.push_back(datagrams[i].size());
            UdpFrame frame;
            // Holds the bytes in a block of exactly their size, so that a read past the end can be
            // caught.
            const ExactBytes datagram(datagrams[i]);
            ASSERT_TRUE(UdpFramer::decode(datagram.view(), frame)) << "fragment " << i;
            EXPECT_EQ(kId, frame.device_id);
            EXPECT_EQ(MessageType::PostV2, frame.type);
            EXPECT_EQ(i, frame.index);
            // Each piece carries the size of the whole envelope, not its own; decode needs it to
            // work out how long the piece must be.
            EXPECT_EQ(c.envelope_bytes, frame.total);
            EXPECT_EQ(7u, frame.transfer_id);
            reassembled += frame.payload;
        }
        EXPECT_EQ(c.datagram_bytes, sizes);
        // Compared with == inside EXPECT_TRUE, so that a failure does not print thousands of
        // binary bytes.
        EXPECT_TRUE(reassembled == envelope);
    }
}

TEST(UdpFramerTest, ThirdFragmentOf2500BytesUnderTransfer7)
{
    const std::string envelope = numbered_payload(2500);
    const std::vector<std::string> datagrams = *UdpFramer::fragment_post_payload(kId, envelope, 7);
    ASSERT_EQ(3u, datagrams.size());
    // The third piece starts at 2 * 1004 = 2008, and its total of 2500 is written as 00 00 09 c4.
    EXPECT_EQ(to_hex(hex_with_id("05 02 00 00 00 09 c4 00 00 00 07") + envelope.substr(2008)),
              to_hex(datagrams[2]));
}

// An empty envelope still produces one datagram, a header with total 0 and no payload, which is
// the 20-byte form that decode accepts for total 0.
TEST(UdpFramerTest, EmptyEnvelopeGivesOneBareFragment)
{
    const std::vector<std::string> datagrams = *UdpFramer::fragment_post_payload(kId, "", 0x01020304);
    ASSERT_EQ(1u, datagrams.size());
    EXPECT_EQ(to_hex(hex_with_id("05 00 00 00 00 00 00 01 02 03 04")), to_hex(datagrams[0]));
}

TEST(UdpFramerTest, IndexNeverRepeatsWithinOnePost)
{
    // The index has 16 bits, so 65536 pieces, numbered 0 to 65535, are the most that one post can
    // hold without using a number twice.
    constexpr std::size_t kLargestNumbered = 65536 * kPostFragmentBytes;
    std::string envelope(kLargestNumbered, 'e');
    const std::vector<std::string> datagrams = *UdpFramer::fragment_post_payload(kId, envelope, 1);
    ASSERT_EQ(65536u, datagrams.size());
    // The last index is ff ff, and the total is 65536 * 1004 = 65,798,144, or 0x03EC0000.
    EXPECT_EQ(to_hex(hex_with_id("05 ff ff 03 ec 00 00 00 00 00 01")),
              to_hex(datagrams.back().substr(0, 20)));
    EXPECT_EQ(1024u, datagrams.back().size());

    // One more byte would need index 65536, which would wrap to 0, so the call must return no
    // datagrams at all rather than a truncated or ambiguous set.
    envelope.push_back('e');
    EXPECT_FALSE(UdpFramer::fragment_post_payload(kId, envelope, 1).has_value());
}

// Every length a datagram can have on the messenger's buffer and beyond, with random bytes and
// with the two types whose rules depend on the length; the bytes sit in a block of exactly
// their size, so AddressSanitizer catches a read past the end.
TEST(UdpFramerTest, AnyDatagramIsDecodedOrRefusedWithinItsBytes)
{
    RandomBytes random(20240611);
    for (std::size_t length = 0; length <= 1100; ++length) {
        // -1 keeps the random type byte; 5 and 6 force PostV2 and GetV2, which random bytes would
        // seldom hit.
        for (int forced_type : {-1, 5, 6}) {
            std::string bytes = random.next(length);
            // The type byte sits at offset 9, right after the identifier, so it exists only from a
            // length of 10.
            if (forced_type >= 0 && length > 9) bytes[9] = static_cast<char>(forced_type);
            const ExactBytes datagram(bytes);
            UdpFrame frame = make_frame("KEEP", MessageType::Abort, 1, 2, 3, "old");
            // Refusal is a valid outcome for random bytes, so the checks below apply only to
            // accepted datagrams.
            if (!UdpFramer::decode(datagram.view(), frame)) continue;
            SCOPED_TRACE(length);
            EXPECT_LE(frame.device_id.size(), 9u);
            // If decode accepted fewer bytes than the header needs, this unsigned subtraction
            // would wrap to a huge number and the comparison would fail.
            EXPECT_EQ(length - header_bytes(frame.type), frame.payload.size());
        }
    }
}

}  // namespace
