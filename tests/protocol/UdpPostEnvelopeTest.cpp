/*
 * Checks the JSON text that UdpPostEnvelope::build makes around a table's XML, and the nullopt it
 * gives for text that is not well-formed UTF-8. The first tests compare with envelopes spelled out
 * by hand, for which regular_envelope_of adds the fixed part. The later ones hand generated texts
 * to expect_as_library_writes, which takes nlohmann-json as the reference both for the bytes
 * written and for the refusals. The last test also parses a large envelope back and compares its
 * members with what went in.
 */
#include "protocol/UdpPostEnvelope.h"

#include "support/Bytes.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace {

using zentravik::PacketKind;
using zentravik::protocol::kBundleId;
using zentravik::protocol::UdpPostEnvelope;
using zentravik::testing::ExactBytes;
using zentravik::testing::RandomBytes;
using zentravik::testing::to_hex;

// The argument must already be escaped as JSON, since it is pasted between the quotes unchanged.
// Passing raw XML with a quotation mark would make the expected text itself wrong.
std::string regular_envelope_of(const std::string& escaped_xml)
{
    return std::string(R"({"bundle":"com.zentravik.collect","pack":"regular","xml":")") + escaped_xml +
           "\"}";
}

// The envelope as nlohmann-json's compact strict writer gives it, which the envelope matches.
std::optional<std::string> library_envelope(std::string_view xml, PacketKind kind)
{
    // The members are set in reverse order on purpose of no effect: nlohmann::json keeps object
    // keys sorted, so dump writes bundle, pack, xml.
    nlohmann::json envelope;
    envelope["xml"] = std::string(xml);
    envelope["pack"] = zentravik::packet_kind_word(kind);
    envelope["bundle"] = kBundleId;
    try {
        return envelope.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::type_error&) {
        return std::nullopt;
    }
}

// An ASSERT in here leaves just this helper, not the test that called it. Loops that call it
// therefore ask HasFailure themselves when they want to stop early.
void expect_as_library_writes(std::string_view xml)
{
    // The hex trace is cut to 64 bytes so that the megabyte table does not flood the log. substr
    // accepts a shorter text as it is.
    SCOPED_TRACE(to_hex(xml.substr(0, 64)));
    const ExactBytes exact(xml);
    const std::optional<std::string> envelope = UdpPostEnvelope::build(exact.view(), PacketKind::Regular);
    const std::optional<std::string> expected = library_envelope(xml, PacketKind::Regular);
    ASSERT_EQ(expected.has_value(), envelope.has_value());
    if (expected) {
        EXPECT_TRUE(*expected == *envelope) << *expected << "\n" << *envelope;
    }
}

TEST(UdpPostEnvelopeTest, FirstPacketEnvelopeIsCompactWithSortedKeys)
{
    EXPECT_EQ(R"({"bundle":"com.zentravik.collect","pack":"first","xml":"abc"})",
              UdpPostEnvelope::build("abc", PacketKind::First));
}

TEST(UdpPostEnvelopeTest, EmptyViewWithoutDataGivesAnEmptyXmlMember)
{
    // std::string_view{} has no data pointer at all; nothing may be copied from it.
    EXPECT_EQ(R"({"bundle":"com.zentravik.collect","pack":"last","xml":""})",
              UdpPostEnvelope::build(std::string_view{}, PacketKind::Last));
}

TEST(UdpPostEnvelopeTest, PacketKindGivesThePackWord)
{
    struct Case {
        PacketKind kind;
        const char* pack;
    };
    // The numbers 3 and 255 are cast to PacketKind to pin the fallback: a kind outside first,
    // regular and last is written as "regular".
    const Case cases[] = {
        {PacketKind::First, "first"},
        {PacketKind::Regular, "regular"},
        {PacketKind::Last, "last"},
        {static_cast<PacketKind>(3), "regular"},
        {static_cast<PacketKind>(255), "regular"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pack);
        EXPECT_EQ(std::string(R"({"bundle":"com.zentravik.collect","pack":")") + c.pack +
                      R"(","xml":"<t/>"})",
                  UdpPostEnvelope::build("<t/>", c.kind));
    }
}

TEST(UdpPostEnvelopeTest, EscapesOnlyWhatJsonRequires)
{
    struct Case {
        const char* name;
        std::string xml;
        std::string written;
    };
    // Texts with a NUL inside are built with an explicit length, because the constructor from a
    // plain literal stops at the first NUL: "a\0b" would shrink to "a" and the case would test
    // nothing.
    const Case cases[] = {
        {"quotation mark", R"(<a b="1"/>)", R"(<a b=\"1\"/>)"},
        {"backslash", R"(C:\tables)", R"(C:\\tables)"},
        {"two-character escapes", "\b\f\n\r\t", R"(\b\f\n\r\t)"},
        {"other control characters as lower-case \\u", std::string("\x01\x1f\x0b\x1b", 4),
         R"(\u0001\u001f\u000b\u001b)"},
        {"NUL byte inside the text", std::string("a\0b", 3), R"(a\u0000b)"},
        {"solidus and DEL unescaped", "</a>\x7f", "</a>\x7f"},
        {"Cyrillic as UTF-8 bytes", "\xd0\x9c\xd0\xbe\xd0\xbb\xd0\xbe\xd0\xba\xd0\xbe",
         "\xd0\x9c\xd0\xbe\xd0\xbb\xd0\xbe\xd0\xba\xd0\xbe"},
        {"characters of three and four bytes", "\xe2\x82\xac\xf0\x9f\x93\xa6",
         "\xe2\x82\xac\xf0\x9f\x93\xa6"},
        {"empty text", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(regular_envelope_of(c.written), UdpPostEnvelope::build(c.xml, PacketKind::Regular));
    }
}

TEST(UdpPostEnvelopeTest, AcceptsTheEdgesOfWellFormedUtf8)
{
    const char* const texts[] = {
        "\xc2\x80",          // U+0080, the first two-byte character
        "\xdf\xbf",          // U+07FF
        "\xe0\xa0\x80",      // U+0800, the first three-byte character
        "\xed\x9f\xbf",      // U+D7FF, just below the surrogates
        "\xee\x80\x80",      // U+E000, just above them
        "\xef\xbf\xbf",      // U+FFFF
        "\xf0\x90\x80\x80",  // U+10000, the first four-byte character
        "\xf4\x8f\xbf\xbf",  // U+10FFFF, the last character
    };
    for (const char* text : texts) {
        SCOPED_TRACE(to_hex(text));
        EXPECT_EQ(regular_envelope_of(text), UdpPostEnvelope::build(text, PacketKind::Regular));
    }
}

TEST(UdpPostEnvelopeTest, RefusesTextThatIsNotWellFormedUtf8)
{
    struct Case {
        const char* name;
        std::string xml;
    };
    // Each case breaks one rule of UTF-8. For example, E0 9F BF would decode to U+07FF, which fits
    // in two bytes, so the three-byte form is overlong. The literal with the ASCII third byte is
    // split in two because a hex escape takes in every hex digit that follows, and the letter a is
    // one.
    const Case cases[] = {
        {"lone continuation byte", "a\x80z"},
        {"byte FF", "\xff"},
        {"overlong two-byte form", "\xc0\xaf"},
        {"overlong lead C1", "\xc1\xbf"},
        {"overlong three-byte form", "\xe0\x9f\xbf"},
        {"overlong four-byte form", "\xf0\x8f\xbf\xbf"},
        {"surrogate", "\xed\xa0\x80"},
        {"above U+10FFFF", "\xf4\x90\x80\x80"},
        {"lead F5", "\xf5\x80\x80\x80"},
        {"lead without continuation", "\xd0z"},
        {"sequence cut by the end of the text", "abc\xe2\x82"},
        {"four-byte sequence with an ASCII third byte", "\xf0\x9f" "a\xa6"},
        {"Windows-1251 text", "\xcc\xee\xeb\xee\xea\xee"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(std::nullopt, UdpPostEnvelope::build(c.xml, PacketKind::First));
    }
}

TEST(UdpPostEnvelopeTest, EveryTextOfOneOrTwoBytesIsWrittenAsTheLibraryWritesIt)
{
    for (int first = 0; first < 256; ++first) {
        expect_as_library_writes(std::string(1, static_cast<char>(first)));
        for (int second = 0; second < 256; ++second) {
            // The array has no terminating NUL, so the view below must state its length of 2.
            const char text[] = {static_cast<char>(first), static_cast<char>(second)};
            expect_as_library_writes(std::string_view(text, 2));
            // Checked after each pair, so a broken build reports one text and not up to 65,536 of
            // them.
            if (::testing::Test::HasFailure()) return;
        }
    }
}

// The text is read in blocks of several bytes, so every byte value and every kind of sequence
// is tried at each place within a block and next to the end of the text.
TEST(UdpPostEnvelopeTest, SpecialBytesAtEveryOffsetAreWrittenAsTheLibraryWritesThem)
{
    // Whole characters stand beside a surrogate, an overlong form, a value above U+10FFFF and cut
    // sequences. The last entry is a run of four two-byte characters, long enough to cross a block
    // edge at several offsets.
    std::vector<std::string> specials = {
        "\xd0\x9c", "\xe2\x82\xac", "\xf0\x9f\x93\xa6", "\xed\xa0\x80", "\xe0\x9f\xbf",
        "\xf4\x90\x80\x80", "\xd0", "\xe2\x82", "\xf0\x9f\x93", "\xd0\x9c\xd0\x9c\xd0\x9c\xd0\x9c",
    };
    // Adds each byte value as a one-byte string. The count-and-character form keeps the NUL for b
    // = 0.
    for (int b = 0; b < 256; ++b) specials.emplace_back(1, static_cast<char>(b));
    for (const std::string& special : specials) {
        // The lengths before and after lie on both sides of 16 and 32. With before = 15, the three
        // bytes of E2 82 AC fall at offsets 15, 16 and 17, so the sequence straddles offset 16;
        // with after = 0 it also touches the end of the text.
        for (std::size_t before = 0; before <= 33; ++before) {
            for (std::size_t after : {0u, 1u, 2u, 3u, 15u, 16u, 17u, 31u, 32u, 33u}) {
                expect_as_library_writes(std::string(before, 'a') + special + std::string(after, 'b'));
            }
        }
        if (::testing::Test::HasFailure()) return;
    }
}

TEST(UdpPostEnvelopeTest, RandomTextsAreWrittenAsTheLibraryWritesThem)
{
    // Valid pieces are mixed with broken ones, and broken ones can join: ED A0 followed by 80
    // forms a whole surrogate. The NUL piece is built by count because the literal "\0" would give
    // an empty string.
    const std::string pieces[] = {
        "a", "table ", "<row code=\"", "\"/>", "\\", "\n", "\t", "\r", "\b", "\f", "\x0b", "\x0e",
        std::string(1, '\0'), "\x01",
        "\x1f", "\x7f", "\xd0\x9c", "\xd1\x8f", "\xc2\x80", "\xdf\xbf", "\xe2\x82\xac", "\xed\x9f\xbf",
        "\xee\x80\x80", "\xf0\x9f\x93\xa6", "\xf4\x8f\xbf\xbf", "\x80", "\xbf", "\xc0", "\xc1\x81",
        "\xe0\x80", "\xed\xa0", "\xf0\x80", "\xf4\x90", "\xf5", "\xff", "0123456789abcdef",
    };
    RandomBytes random(2102);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const unsigned count = random.below(24);
        for (unsigned i = 0; i < count; ++i) text += pieces[random.below(std::size(pieces))];
        expect_as_library_writes(text);
        if (::testing::Test::HasFailure()) return;
    }
    // Raw random bytes reach mixtures that the pieces cannot form. Long ones are mostly malformed,
    // so this loop tries chiefly the refusals.
    for (int round = 0; round < 2000; ++round) expect_as_library_writes(random.next(random.below(80)));
}

TEST(UdpPostEnvelopeTest, LargeTableReadsBackUnchanged)
{
    std::string xml;
    // Rows are added until the text holds at least 1,048,576 bytes. The row number makes each row
    // different, so a lost or repeated stretch changes the text, and each row brings quotation
    // marks, a backslash, Cyrillic and a line feed.
    for (int row = 0; xml.size() < (1u << 20); ++row) {
        xml += "<row code=\"" + std::to_string(row) +
               "\"><name>\xd0\x9c\xd0\xbe\xd0\xbb\xd0\xbe\xd0\xba\xd0\xbe \\ 3,2%</name></row>\n";
    }
    expect_as_library_writes(xml);
    const std::optional<std::string> envelope = UdpPostEnvelope::build(xml, PacketKind::Last);
    ASSERT_TRUE(envelope);
    const nlohmann::json parsed = nlohmann::json::parse(*envelope);
    // Comparing inside EXPECT_TRUE keeps a failure from printing two texts of a megabyte each.
    EXPECT_TRUE(parsed.at("xml").get<std::string>() == xml);
    EXPECT_EQ("last", parsed.at("pack"));
    EXPECT_EQ(kBundleId, parsed.at("bundle"));
}

}  // namespace
