#pragma once

#include <cstddef>
#include <memory>
#include <random>
#include <string>
#include <string_view>

namespace zentravik::testing {

// Bytes from pairs of hexadecimal digits; spaces between them are ignored ("01 FF 0a").
// An odd digit count or a character that is not a digit fails the calling test's expectations.
std::string from_hex(std::string_view hex);

// Lower-case pairs separated by single spaces, for readable failure messages.
std::string to_hex(std::string_view bytes);

// A heap copy of some bytes in a block of exactly their size, so that AddressSanitizer reports
// any read past their end (a std::string has spare capacity and a terminating NUL).
class ExactBytes {
public:
    explicit ExactBytes(std::string_view bytes);
    std::string_view view() const { return {data_.get(), size_}; }

private:
    std::unique_ptr<char[]> data_;
    std::size_t size_;
};

// `length` bytes from a fixed-seed generator, the same in every run.
class RandomBytes {
public:
    explicit RandomBytes(unsigned seed) : generator_(seed) {}

    std::string next(std::size_t length);
    unsigned below(unsigned limit);  // 0 to limit - 1

private:
    std::mt19937 generator_;
};

}  // namespace zentravik::testing
