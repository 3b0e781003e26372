/*
 * Helpers for byte strings in tests: conversion to and from hexadecimal text, exact-size copies
 * and repeatable random data. Bad hexadecimal input is reported through non-fatal expectations, so
 * the functions still have to return something.
 */
#include "support/Bytes.h"

#include <gtest/gtest.h>

#include <cstring>

namespace zentravik::testing {

namespace {

int digit_value(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string from_hex(std::string_view hex)
{
    std::string bytes;
    // -1 means no first digit is pending. For "0a", high becomes 0, then 0 * 16 + 10 gives byte
    // 10.
    int high = -1;
    for (const char c : hex) {
        if (c == ' ') continue;
        const int value = digit_value(c);
        EXPECT_GE(value, 0) << "not a hexadecimal digit: '" << c << "' in \"" << hex << '"';
        if (value < 0) return bytes;
        if (high < 0) {
            high = value;
            continue;
        }
        bytes.push_back(static_cast<char>(high * 16 + value));
        high = -1;
    }
    EXPECT_LT(high, 0) << "odd number of hexadecimal digits in \"" << hex << '"';
    return bytes;
}

std::string to_hex(std::string_view bytes)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        // Without this cast a byte such as 0xff could be negative and index outside kDigits.
        const auto b = static_cast<unsigned char>(c);
        if (!hex.empty()) hex.push_back(' ');
        hex.push_back(kDigits[b >> 4]);
        hex.push_back(kDigits[b & 0x0F]);
    }
    return hex;
}

ExactBytes::ExactBytes(std::string_view bytes)
    : data_(new char[bytes.size()]), size_(bytes.size())
{
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!bytes.empty()) std::memcpy(data_.get(), bytes.data(), bytes.size());
}

std::string RandomBytes::next(std::size_t length)
{
    std::uniform_int_distribution<int> byte(0, 255);
    std::string bytes(length, '\0');
    for (char& c : bytes) c = static_cast<char>(byte(generator_));
    return bytes;
}

unsigned RandomBytes::below(unsigned limit)
{
    // The limit must be at least 1, since 0 - 1 wraps to the largest unsigned value.
    return std::uniform_int_distribution<unsigned>(0, limit - 1)(generator_);
}

}  // namespace zentravik::testing
