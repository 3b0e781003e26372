/*
 * Pins the exact JSON text of the ping, upload and download requests for the cloud. Whole strings
 * are compared, so key order and spacing count too. The upload's table text is tested twice more,
 * once for how it is escaped and once for byte sequences that leave no request to send.
 */
#include "transport/cloud/CloudRequestBuilder.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using zentravik::PacketKind;
using zentravik::transport::cloud::CloudRequestBuilder;

TEST(CloudRequestBuilderTest, PingIsAlwaysTheSameFourteenBytes)
{
    const std::string ping = CloudRequestBuilder::build_ping();
    EXPECT_EQ(R"({"PING1C":" "})", ping);
    EXPECT_EQ(14u, ping.size());
    EXPECT_EQ(ping, CloudRequestBuilder::build_ping());
}

TEST(CloudRequestBuilderTest, UploadNamesThePacketKind)
{
    struct Case {
        PacketKind kind;
        const char* word;
    };
    // The value 7 lies outside the three named kinds and must be written as a regular packet.
    const Case cases[] = {
        {PacketKind::First, "first"},
        {PacketKind::Regular, "regular"},
        {PacketKind::Last, "last"},
        {static_cast<PacketKind>(7), "regular"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        EXPECT_EQ(std::string(R"({"POST1C":{"DEVICEID":"1A2B-3C4D","PACKETS":")") + c.word +
                      R"(","TYPE":"GOODSTABLE","XML":"abc"}})",
                  CloudRequestBuilder::build_post("1A2B-3C4D", "abc", c.kind));
    }
}

TEST(CloudRequestBuilderTest, DownloadHoldsTheIdentifierBeforeTheType)
{
    EXPECT_EQ(R"({"GET1C":{"DEVICEID":"1A2B-3C4D","TYPE":"DOWNLOADTABLE"}})",
              CloudRequestBuilder::build_get("1A2B-3C4D"));
}

TEST(CloudRequestBuilderTest, TableTextIsEscapedOnlyAsJsonRequires)
{
    struct Case {
        std::string xml;
        std::string written;
    };
    const Case cases[] = {
        {"Товар \xF0\x9F\x93\xA6", "Товар \xF0\x9F\x93\xA6"},
        {"a\nb", "a\\nb"},
        {"\x1F", "\\u001f"},
        {std::string("\0", 1), "\\u0000"},
        {"\b\f\r\t", "\\b\\f\\r\\t"},
        {"say \"hi\" \\", "say \\\"hi\\\" \\\\"},
        {"</a>/\x7F", "</a>/\x7F"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        EXPECT_EQ(R"({"POST1C":{"DEVICEID":"1A2B-3C4D","PACKETS":"last","TYPE":"GOODSTABLE","XML":")" + c.written +
                      "\"}}",
                  CloudRequestBuilder::build_post("1A2B-3C4D", c.xml, PacketKind::Last));
    }
}

TEST(CloudRequestBuilderTest, TableTextThatIsNotUtf8IsRefused)
{
    // In order: an overlong slash, an encoded surrogate, a letter cut after its first byte, a byte
    // UTF-8 never uses and a code point above U+10FFFF.
    const char* const cases[] = {"\xC0\xAF", "\xED\xA0\x80", "abc\xD0", "\xFF", "\xF4\x90\x80\x80"};
    for (const char* xml : cases) {
        SCOPED_TRACE(xml);
        EXPECT_EQ(std::nullopt, CloudRequestBuilder::build_post("1A2B-3C4D", xml, PacketKind::First));
    }
}

}  // namespace
