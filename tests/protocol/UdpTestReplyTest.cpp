/*
 * Feeds made-up test replies to two static parsers, one returning three capability flags and the
 * other the demo text as a wide string. The tests are mostly tables of named payloads with
 * expected results, built from one complete reply that small helpers cut, extend or pad with NUL
 * bytes. Parsed text normally goes through ExactBytes first, so that AddressSanitizer can catch a
 * read past its end. Both parsers report an unreadable reply as an empty result, and they differ
 * on NUL bytes in front of the JSON.
 */
#include "protocol/UdpPeerCapabilitiesParser.h"
#include "protocol/UdpTestCapability.h"

#include "infra/JsonDepth.h"
#include "support/Bytes.h"
#include "support/NestedJson.h"
#include "support/SmallStackThread.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace {

using zentravik::infra::kMaxJsonDepth;
using zentravik::protocol::UdpPeerCapabilities;
using zentravik::protocol::UdpPeerCapabilitiesParser;
using zentravik::protocol::UdpTestCapability;
using zentravik::testing::ExactBytes;
using zentravik::testing::nested_arrays;
using zentravik::testing::nested_mixed;
using zentravik::testing::nested_objects;
using zentravik::testing::on_small_stack;
using zentravik::testing::RandomBytes;

// The flags stand in the order indexed_ack, abort, transfer_id, and the positional initialisers in
// the tables below depend on it.
constexpr UdpPeerCapabilities kNone{false, false, false};
constexpr UdpPeerCapabilities kAll{true, true, true};
// The refusals expected for this depth hold only while it is greater than kMaxJsonDepth.
constexpr std::size_t kDeep = 100000;

// Must end with the closing brace: with_member and the "cut short" case remove the last character
// and count on it being that brace.
const std::string kFullReply =
    R"({"udpProto":2,"features":["indexedAck","abort","transferId"],"demo":"Zentravik Collect 3.2"})";

std::string with_nul(std::string before, std::string after)
{
    // The NUL is added as a counted string, because appending the literal "\0" would stop at its
    // terminator and add nothing.
    return before + std::string(1, '\0') + after;
}

// The version is pasted in as raw JSON, so the caller picks its type: 2 makes a number, while a 2
// with its own quotes makes a string.
std::string reply_with_proto(const std::string& proto)
{
    return R"({"udpProto":)" + proto + R"(,"features":["indexedAck","abort","transferId"]})";
}

// The full reply with one more member of the given value.
std::string with_member(const std::string& value)
{
    // The value lands one level inside the reply's object, so a value nested n deep makes a text
    // nested n + 1 deep.
    return kFullReply.substr(0, kFullReply.size() - 1) + R"(,"extra":)" + value + "}";
}

void expect_same(const UdpPeerCapabilities& expected, const UdpPeerCapabilities& actual)
{
    // Compared flag by flag with EXPECT, so a failure names the flag and the remaining ones are
    // still checked.
    EXPECT_EQ(expected.indexed_ack, actual.indexed_ack);
    EXPECT_EQ(expected.abort, actual.abort);
    EXPECT_EQ(expected.transfer_id, actual.transfer_id);
}

void expect_capabilities(const UdpPeerCapabilities& expected, std::string_view payload)
{
    // Kept in a named variable because the view points into its block, which must live until
    // parsing is done.
    const ExactBytes exact(payload);
    expect_same(expected, UdpPeerCapabilitiesParser::parse_test_json(exact.view()));
}

TEST(UdpTestReplyTest, CapabilitiesNeedAVersionAboveOne)
{
    struct Case {
        const char* name;
        std::string payload;
        UdpPeerCapabilities expected;
    };
    // Fractions are cut toward zero before the comparison, so 1.9 becomes 1 and gives nothing
    // although it is above one. 18446744073709551617 is 2^64 + 1: wrapped to 64 bits it would be 1
    // and lose the flags. Negative versions would look huge, and pass, if read as unsigned.
    const Case cases[] = {
        {"version 2 with all three", kFullReply, kAll},
        {"version 1", reply_with_proto("1"), kNone},
        {"version missing", R"({"features":["indexedAck","abort","transferId"]})", kNone},
        {"version as a string", reply_with_proto(R"("2")"), kNone},
        {"version null", reply_with_proto("null"), kNone},
        {"version as an array", reply_with_proto("[2]"), kNone},
        {"version as an object", reply_with_proto(R"({"v":2})"), kNone},
        {"2.7 counts as 2", reply_with_proto("2.7"), kAll},
        {"1.9 counts as 1", reply_with_proto("1.9"), kNone},
        {"true counts as 1", reply_with_proto("true"), kNone},
        {"false counts as 0", reply_with_proto("false"), kNone},
        {"negative version", reply_with_proto("-5"), kNone},
        {"negative fraction", reply_with_proto("-0.5"), kNone},
        {"version 2 as 2e0", reply_with_proto("2e0"), kAll},
        {"version above 32 bits", reply_with_proto("4294967298"), kAll},
        {"version above 64 bits", reply_with_proto("18446744073709551617"), kAll},
        {"huge double", reply_with_proto("1e300"), kAll},
        {"huge negative double", reply_with_proto("-1e300"), kNone},
        {"most negative 64-bit integer", reply_with_proto("-9223372036854775808"), kNone},
    };
    for (const Case& c : cases) {
        // Every case fails at the same source line, so the trace is what tells which one it was.
        SCOPED_TRACE(c.name);
        expect_capabilities(c.expected, c.payload);
    }
}

TEST(UdpTestReplyTest, FeaturesAreExactStringsOfAnArray)
{
    struct Case {
        const char* name;
        std::string features;
        UdpPeerCapabilities expected;
    };
    // "abortX" is longer and "indexedAc" shorter than a real name, which catches a prefix
    // comparison in either direction. The "transferId" inside a nested array must not count, since
    // only direct elements are looked at.
    const Case cases[] = {
        {"each alone: indexedAck", R"(["indexedAck"])", {true, false, false}},
        {"each alone: abort", R"(["abort"])", {false, true, false}},
        {"each alone: transferId", R"(["transferId"])", {false, false, true}},
        {"a string, not an array", R"("indexedAck,abort,transferId")", kNone},
        {"an object", R"({"indexedAck":true,"abort":true,"transferId":true})", kNone},
        {"case matters", R"(["IndexedAck","abort"])", {false, true, false}},
        {"non-strings are skipped", R"([1,"abort",null,["transferId"]])", {false, true, false}},
        {"no prefix match", R"(["abortX","indexedAc"])", kNone},
        {"empty array", "[]", kNone},
        {"unknown features ignored", R"(["zip","transferId","indexedAck","abort"])", kAll},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The version is fixed at 3, above the threshold, so the features alone decide the result.
        expect_capabilities(c.expected, R"({"udpProto":3,"features":)" + c.features + "}");
    }
}

TEST(UdpTestReplyTest, UnreadableRepliesGiveNoCapabilities)
{
    struct Case {
        const char* name;
        std::string payload;
    };
    // The ill-formed byte sits in an ordinary literal between two raw ones, since a raw literal
    // would keep \xff as four characters. That reply also lists "abort" after the bad string, so
    // the expected result shows that one bad byte discards the whole reply.
    const Case cases[] = {
        {"empty payload", ""},
        {"not JSON", "hello"},
        {"cut short", kFullReply.substr(0, kFullReply.size() - 1)},
        {"top level is an array", "[" + kFullReply + "]"},
        {"two texts", kFullReply + " " + kFullReply},
        {"comment", R"({"udpProto":2, /* v2 */ "features":["indexedAck","abort","transferId"]})"},
        {"a NUL byte first", with_nul("", kFullReply)},
        {"a NUL byte cuts the object", with_nul(R"({"udpProto":2,)", R"("features":[]})")},
        {"ill-formed UTF-8 in a string", R"({"udpProto":2,"demo":")" "\xff" R"(","features":["abort"]})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_capabilities(kNone, c.payload);
    }
}

// A NUL byte ends the text: whatever comes after it is not read at all.
TEST(UdpTestReplyTest, NulBytesAfterTheReplyEndIt)
{
    expect_capabilities(kAll, kFullReply + std::string(5, '\0'));
    expect_capabilities(kAll, with_nul(kFullReply, "garbage that is no JSON"));
    // The second object would give no flags by itself, so kAll shows that it neither replaces nor
    // overrides the first.
    expect_capabilities(kAll, with_nul(kFullReply, R"({"udpProto":1})"));
}

TEST(UdpTestReplyTest, DescriptionIsTheDemoString)
{
    struct Case {
        const char* name;
        std::string payload;
        std::wstring expected;
    };
    const Case cases[] = {
        {"full reply", kFullReply, L"Zentravik Collect 3.2"},
        {"Cyrillic", "{\"demo\":\"\xd0\x94\xd0\xb5\xd0\xbc\xd0\xbe\"}", L"\u0414\u0435\u043c\u043e"},
        {"escaped character", R"({"demo":"caf\u00e9 \"A\""})", L"caf\u00e9 \"A\""},
        {"empty demo", R"({"demo":""})", L""},
        {"preceded by NUL bytes", std::string(3, '\0') + kFullReply, L"Zentravik Collect 3.2"},
        {"followed by NUL bytes", kFullReply + std::string(3, '\0'), L"Zentravik Collect 3.2"},
        {"on both sides", std::string(2, '\0') + kFullReply + std::string(2, '\0'),
         L"Zentravik Collect 3.2"},
        {"junk after a NUL", with_nul(kFullReply, "junk"), L"Zentravik Collect 3.2"},
        {"a NUL inside the object", with_nul(R"({"demo":"a")", "}"), L""},
        {"demo is a number", R"({"demo":5})", L""},
        {"demo is null", R"({"demo":null})", L""},
        {"no demo", R"({"udpProto":2})", L""},
        {"top level is a string", R"("demo")", L""},
        {"not JSON", "demo", L""},
        {"empty payload", "", L""},
        {"only NUL bytes", std::string(4, '\0'), L""},
        {"comment", R"({"demo":"x" /* c */})", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExactBytes exact(c.payload);
        EXPECT_EQ(c.expected, UdpTestCapability::parse_description(exact.view()));
    }
}

// The same bytes give two outcomes: the description parser passes over the leading NULs, while for
// the capabilities the first NUL already ends the text, leaving nothing to parse.
TEST(UdpTestReplyTest, LeadingNulBytesKeepTheDescriptionButNotTheCapabilities)
{
    const std::string payload = std::string(2, '\0') + kFullReply;
    EXPECT_EQ(L"Zentravik Collect 3.2", UdpTestCapability::parse_description(payload));
    expect_capabilities(kNone, payload);
}

// A reply nested past the bound is read as one that is no JSON, wherever the depth lies.
TEST(UdpTestReplyTest, RepliesNestedDeeperThanTheBoundAreUnreadable)
{
    struct Case {
        const char* name;
        std::string payload;
        UdpPeerCapabilities capabilities;
        std::wstring description;
    };
    const std::wstring full_description = L"Zentravik Collect 3.2";
    // The outer object counts as a level, so kMaxJsonDepth - 1 levels inside "extra" reach the
    // bound exactly and are accepted, and one more is refused. Depth after a NUL does not count,
    // because that text is never read.
    const Case cases[] = {
        {"arrays deep in the features",
         R"({"udpProto":2,"features":["abort",)" + nested_arrays(kDeep) + R"(],"demo":"d"})", kNone, L""},
        {"objects deep in another member", with_member(nested_objects(kDeep)), kNone, L""},
        {"deep and never closed", with_member(std::string(kDeep, '[')), kNone, L""},
        {"one level past the bound", with_member(nested_mixed(kMaxJsonDepth)), kNone, L""},
        {"at the bound", with_member(nested_mixed(kMaxJsonDepth - 1)), kAll, full_description},
        {"deep text after a NUL byte", with_nul(kFullReply, nested_arrays(kDeep)), kAll, full_description},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ExactBytes exact(c.payload);
        // Parsing runs on a small stack so that recursion following the 100000 levels would
        // overflow it instead of passing unnoticed. The results are returned as a pair and
        // compared outside.
        const auto [capabilities, description] = on_small_stack([&] {
            return std::make_pair(UdpPeerCapabilitiesParser::parse_test_json(exact.view()),
                                  UdpTestCapability::parse_description(exact.view()));
        });
        expect_same(c.capabilities, capabilities);
        EXPECT_EQ(c.description, description);
    }
}

TEST(UdpTestReplyTest, RandomRepliesAreReadWithinTheirBytes)
{
    // The fixed seed repeats the same payloads in every run, so a failing round can be reproduced.
    RandomBytes random(2);
    for (int round = 0; round < 3000; ++round) {
        std::string payload = kFullReply;
        // Gives 1 to 4 overwritten bytes, which keeps much of the reply intact and lets the
        // parsers get past the first characters.
        const unsigned mutations = 1 + random.below(4);
        for (unsigned i = 0; i < mutations; ++i) {
            payload[random.below(static_cast<unsigned>(payload.size()))] = random.next(1)[0];
        }
        // The + 1 makes the new length run from 0 to the full size, so both an empty and an uncut
        // reply can occur.
        payload.resize(random.below(static_cast<unsigned>(payload.size()) + 1));
        const ExactBytes exact(payload);
        // The results are ignored, since damaged text may still be a valid reply; the test fails
        // through a crash or a sanitizer report.
        UdpPeerCapabilitiesParser::parse_test_json(exact.view());
        UdpTestCapability::parse_description(exact.view());
    }
    // Purely random bytes, one text for each length from 0 to 300, cover input with no trace of a
    // reply's structure.
    for (std::size_t length = 0; length <= 300; ++length) {
        const ExactBytes exact(random.next(length));
        UdpPeerCapabilitiesParser::parse_test_json(exact.view());
        UdpTestCapability::parse_description(exact.view());
    }
}

}  // namespace
