#include "protocol/UdpPostEnvelope.h"

#include "protocol/WireBytes.h"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__) && !defined(ZENTRAVIK_ENVELOPE_WORDS)
#include <emmintrin.h>
#endif

// The envelope has one fixed shape, so it is written here directly rather than through a JSON
// value: the general writer costs several times a copy of a large table. The output is byte for
// byte that of nlohmann-json's compact strict writer (keys in ascending order, UTF-8 passed
// through, the same escapes, ill-formed UTF-8 refused); the tests hold the two side by side.
//
// Each string is written in two passes: one measures the written length and checks the UTF-8,
// the other writes into a string of exactly that size. Where the processor has SSE2 (every
// x86-64) both passes work on blocks of 16 bytes; elsewhere on words of eight, which
// ZENTRAVIK_ENVELOPE_WORDS selects on any processor (the sanitizer build tests both).
namespace zentravik::protocol {

namespace {

using wire::byte_at;

bool is_escaped(std::uint8_t b)
{
    return b < 0x20 || b == '"' || b == '\\';
}

// --- Escapes -------------------------------------------------------------------------------

struct Escape {
    char text[8];  // padded, so that it can be copied as one word
    std::uint8_t length;
};

constexpr Escape make_escape(std::uint8_t b)
{
    constexpr char kHex[] = "0123456789abcdef";
    char letter = '\0';
    switch (b) {
    case '"': letter = '"'; break;
    case '\\': letter = '\\'; break;
    case '\b': letter = 'b'; break;
    case '\f': letter = 'f'; break;
    case '\n': letter = 'n'; break;
    case '\r': letter = 'r'; break;
    case '\t': letter = 't'; break;
    default: break;
    }
    if (letter != '\0') return {{'\\', letter}, 2};
    return {{'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0x0F]}, 6};
}

constexpr std::array<Escape, 0x5D> make_escapes()
{
    std::array<Escape, 0x5D> escapes{};
    for (std::uint8_t b = 0; b < escapes.size(); ++b) escapes[b] = make_escape(b);
    return escapes;
}

// Indexed by the escaped byte; entries of bytes that are not escaped are unused.
constexpr std::array<Escape, 0x5D> kEscapes = make_escapes();

std::size_t escape_length(std::uint8_t b)
{
    return kEscapes[b].length;
}

char* write_escape(char* out, std::uint8_t b)
{
    std::memcpy(out, kEscapes[b].text, kEscapes[b].length);
    return out + kEscapes[b].length;
}

#if defined(__SSE2__) && !defined(ZENTRAVIK_ENVELOPE_WORDS)

// --- Blocks of sixteen bytes ---------------------------------------------------------------
// Blocks are counted and checked whole rather than by jumping from one special byte to the
// next: tables mix ASCII, quoted attributes and Cyrillic words so finely that a branch on each
// of them costs more than the arithmetic.

constexpr std::size_t kBlockBytes = 16;

// Needs eight bytes of room at `out`.
char* write_escape_padded(char* out, std::uint8_t b)
{
    std::memcpy(out, kEscapes[b].text, sizeof kEscapes[b].text);
    return out + kEscapes[b].length;
}

__m128i splat(unsigned b)
{
    return _mm_set1_epi8(static_cast<char>(b));
}

__m128i load_block(const char* at)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

void store_block(char* at, __m128i block)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(at), block);
}

__m128i at_most(__m128i v, unsigned b)
{
    return _mm_cmpeq_epi8(_mm_min_epu8(v, splat(b)), v);
}

__m128i equal(__m128i v, unsigned b)
{
    return _mm_cmpeq_epi8(v, splat(b));
}

__m128i escaped_bytes(__m128i v)
{
    return _mm_or_si128(at_most(v, 0x1F), _mm_or_si128(equal(v, '"'), equal(v, '\\')));
}

// The control characters written as \u00XX, four bytes longer than the two-character escapes
// of 08, 09, 0A, 0C and 0D (08 to 0D but 0B).
__m128i unicode_escaped_bytes(__m128i v)
{
    const __m128i from_backspace = _mm_sub_epi8(v, splat('\b'));
    const __m128i short_form = _mm_andnot_si128(equal(v, 0x0B), at_most(from_backspace, 5));
    return _mm_andnot_si128(short_form, at_most(v, 0x1F));
}

unsigned mask_of(__m128i flags)
{
    return static_cast<unsigned>(_mm_movemask_epi8(flags));
}

// Signed byte comparisons: in these every byte from 0x80 up is below every ASCII byte.
__m128i below_signed(__m128i v, unsigned b)
{
    return _mm_cmplt_epi8(v, splat(b));
}

__m128i above_signed(__m128i v, unsigned b)
{
    return _mm_cmpgt_epi8(v, splat(b));
}

// The bytes from the block before, shifted in: the byte `n` places back at each place.
template <int n>
__m128i back(__m128i current, __m128i previous)
{
    return _mm_or_si128(_mm_slli_si128(current, n), _mm_srli_si128(previous, 16 - n));
}

// Non-zero at the bytes of a block that break UTF-8, given the block before it: a continuation
// byte where none is due or a missing one where it is, a byte that never occurs (C0, C1, F5 to
// FF), and a second byte outside the range its lead allows (overlong forms, surrogates, beyond
// U+10FFFF). The signed tests of that last check also flag an ASCII byte after such a lead,
// which is a fault anyway.
inline __m128i utf8_faults(__m128i current, __m128i previous)
{
    const __m128i back1 = back<1>(current, previous);
    const __m128i continuation = below_signed(current, 0xC0);
    // Saturating subtraction leaves a non-zero byte exactly where a lead demands this byte.
    const __m128i demand = _mm_or_si128(
        _mm_subs_epu8(back1, splat(0xBF)),
        _mm_or_si128(_mm_subs_epu8(back<2>(current, previous), splat(0xDF)),
                     _mm_subs_epu8(back<3>(current, previous), splat(0xEF))));
    const __m128i due = _mm_cmpeq_epi8(demand, _mm_setzero_si128());  // all ones where not due
    const __m128i never = _mm_or_si128(_mm_subs_epu8(current, splat(0xF4)),
                                       equal(_mm_and_si128(current, splat(0xFE)), 0xC0));
    // A continuation byte is a fault exactly where it is not due, and so is any other byte
    // where one is due: continuation and due agree on both.
    const __m128i misplaced = _mm_cmpeq_epi8(continuation, due);
    const __m128i faults = _mm_or_si128(misplaced, never);
    // Only leads of three or four bytes restrict their second byte; two-byte letters, the
    // common case, skip the test.
    const __m128i long_leads = _mm_subs_epu8(_mm_max_epu8(current, previous), splat(0xDF));
    if (mask_of(_mm_cmpeq_epi8(long_leads, _mm_setzero_si128())) == 0xFFFFu) return faults;
    const __m128i bad_second = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(equal(back1, 0xE0), below_signed(current, 0xA0)),
                     _mm_and_si128(equal(back1, 0xED), above_signed(current, 0x9F))),
        _mm_or_si128(_mm_and_si128(equal(back1, 0xF0), below_signed(current, 0x90)),
                     _mm_and_si128(equal(back1, 0xF4), above_signed(current, 0x8F))));
    return _mm_or_si128(faults, bad_second);
}

// Per-byte counters of escapes, summed before any of them can overflow.
class EscapeCounter {
public:
    void add(__m128i v)
    {
        escaped_ = _mm_sub_epi8(escaped_, escaped_bytes(v));
        unicode_ = _mm_sub_epi8(unicode_, unicode_escaped_bytes(v));
        if (++blocks_ == 255) flush();
    }

    // The bytes the escapes add to the text's length.
    std::uint64_t added()
    {
        flush();
        return std::uint64_t{escaped_sum_} + 4 * std::uint64_t{unicode_sum_};
    }

private:
    static std::size_t sum(__m128i counters)
    {
        const __m128i halves = _mm_sad_epu8(counters, _mm_setzero_si128());
        return static_cast<std::size_t>(_mm_cvtsi128_si32(halves)) +
               static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(halves, 8)));
    }

    void flush()
    {
        escaped_sum_ += sum(escaped_);
        unicode_sum_ += sum(unicode_);
        escaped_ = unicode_ = _mm_setzero_si128();
        blocks_ = 0;
    }

    __m128i escaped_ = _mm_setzero_si128();
    __m128i unicode_ = _mm_setzero_si128();
    unsigned blocks_ = 0;
    std::size_t escaped_sum_ = 0;
    std::size_t unicode_sum_ = 0;
};

std::optional<std::uint64_t> escaped_length(std::string_view text)
{
    EscapeCounter counter;
    __m128i faults = _mm_setzero_si128();
    __m128i previous = _mm_setzero_si128();
    std::size_t pos = 0;
    for (; text.size() - pos >= kBlockBytes; pos += kBlockBytes) {
        const __m128i current = load_block(text.data() + pos);
        counter.add(current);
        if (mask_of(_mm_or_si128(current, previous)) != 0) {
            faults = _mm_or_si128(faults, utf8_faults(current, previous));
        }
        previous = current;
    }
    // The rest goes through a zero-padded block; the padding also shows a sequence cut off by
    // the end of the text, since a NUL byte is no continuation.
    const std::size_t rest = text.size() - pos;
    alignas(16) char padded[kBlockBytes] = {};
    if (rest != 0) std::memcpy(padded, text.data() + pos, rest);
    const __m128i last = load_block(padded);
    faults = _mm_or_si128(faults, utf8_faults(last, previous));
    if (mask_of(_mm_cmpeq_epi8(faults, _mm_setzero_si128())) != 0xFFFFu) return std::nullopt;
    std::uint64_t length = std::uint64_t{text.size()} + counter.added();
    for (std::size_t i = 0; i < rest; ++i) {
        const auto b = static_cast<std::uint8_t>(padded[i]);
        if (is_escaped(b)) length += escape_length(b) - 1;
    }
    return length;
}

// Writes a string's contents that escaped_length accepted. A block is stored whole and the
// output then moves on past the bytes before its first escape only; the next store overwrites
// the rest. Each store stays within the string's output because at least 16 bytes of the text
// remain to be written after it, and every byte of text writes at least one byte.
char* write_escaped(char* out, std::string_view text)
{
    const char* const data = text.data();
    std::size_t pos = 0;
    for (; text.size() - pos >= 2 * kBlockBytes; pos += kBlockBytes) {
        const __m128i block = load_block(data + pos);
        unsigned escapes = mask_of(escaped_bytes(block));
        if (escapes == 0) {
            store_block(out, block);
            out += kBlockBytes;
            continue;
        }
        std::size_t from = 0;
        do {
            const auto at = static_cast<std::size_t>(__builtin_ctz(escapes));
            store_block(out, load_block(data + pos + from));
            out = write_escape_padded(out + (at - from), byte_at(text, pos + at));
            from = at + 1;
            escapes &= escapes - 1;
        } while (escapes != 0);
        store_block(out, load_block(data + pos + from));
        out += kBlockBytes - from;
    }
    for (; pos < text.size(); ++pos) {
        const std::uint8_t b = byte_at(text, pos);
        if (is_escaped(b)) {
            out = write_escape(out, b);
        } else {
            *out++ = static_cast<char>(b);
        }
    }
    return out;
}

#else

// --- UTF-8, one character at a time ---------------------------------------------------------

// The range of the byte after a lead that rules out overlong forms, surrogates and code points
// above U+10FFFF.
bool second_byte_fits(std::uint8_t lead, std::uint8_t second)
{
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
    return second >= low && second <= high;
}

bool is_continuation(std::uint8_t b)
{
    return (b & 0xC0) == 0x80;
}

// The length of the well-formed sequence of a non-ASCII character at `pos`, or 0.
std::size_t sequence_length(std::string_view text, std::size_t pos)
{
    const std::uint8_t lead = byte_at(text, pos);
    std::size_t length = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
    } else {
        return 0;  // a continuation byte without a lead, an overlong lead, or beyond U+10FFFF
    }
    if (text.size() - pos < length) return 0;
    if (!second_byte_fits(lead, byte_at(text, pos + 1))) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (!is_continuation(byte_at(text, pos + i))) return 0;
    }
    return length;
}

// --- Words of eight bytes ------------------------------------------------------------------
// Without SSE2 the scans test whole words and jump to the first byte that needs attention. In
// each mask the lowest flagged byte is exact (a borrow runs upwards only from a byte that is
// itself flagged), which is all the scans use.

constexpr std::size_t kWordBytes = 8;
constexpr std::uint64_t kOnes = 0x0101010101010101u;
constexpr std::uint64_t kHighBits = 0x8080808080808080u;

// The word with the byte at `pos` in its lowest eight bits.
std::uint64_t load_word(std::string_view text, std::size_t pos)
{
    std::uint64_t word = 0;
    std::memcpy(&word, text.data() + pos, kWordBytes);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    word = __builtin_bswap64(word);
#endif
    return word;
}

std::uint64_t bytes_below(std::uint64_t word, std::uint8_t limit)
{
    return (word - kOnes * limit) & ~word & kHighBits;
}

std::uint64_t bytes_equal(std::uint64_t word, std::uint8_t value)
{
    return bytes_below(word ^ (kOnes * value), 1);
}

std::uint64_t escaped_bytes(std::uint64_t word)
{
    return bytes_below(word, 0x20) | bytes_equal(word, '"') | bytes_equal(word, '\\');
}

// The position of the first byte at or after `pos` that needs attention, or the end of the
// text: an escaped byte, and with `non_ascii` also every byte from 0x80 up.
std::size_t next_flagged(std::string_view text, std::size_t pos, bool non_ascii)
{
    const std::uint64_t high = non_ascii ? kHighBits : 0;
    for (; text.size() - pos >= kWordBytes; pos += kWordBytes) {
        const std::uint64_t word = load_word(text, pos);
        const std::uint64_t mask = (word & high) | escaped_bytes(word);
        if (mask != 0) return pos + static_cast<std::size_t>(__builtin_ctzll(mask)) / 8;
    }
    while (pos < text.size()) {
        const std::uint8_t b = byte_at(text, pos);
        if (is_escaped(b) || (non_ascii && b >= 0x80)) break;
        ++pos;
    }
    return pos;
}

std::optional<std::uint64_t> escaped_length(std::string_view text)
{
    std::uint64_t length = text.size();
    for (std::size_t pos = next_flagged(text, 0, true); pos < text.size();
         pos = next_flagged(text, pos, true)) {
        const std::uint8_t b = byte_at(text, pos);
        if (is_escaped(b)) {
            length += escape_length(b) - 1;
            ++pos;
            continue;
        }
        const std::size_t sequence = sequence_length(text, pos);
        if (sequence == 0) return std::nullopt;
        pos += sequence;
    }
    return length;
}

// Writes a string's contents that escaped_length accepted; unchanged runs go as one copy.
char* write_escaped(char* out, std::string_view text)
{
    std::size_t run_start = 0;
    for (std::size_t pos = next_flagged(text, 0, false); pos < text.size();
         pos = next_flagged(text, pos + 1, false)) {
        if (pos != run_start) std::memcpy(out, text.data() + run_start, pos - run_start);
        out = write_escape(out + (pos - run_start), byte_at(text, pos));
        run_start = pos + 1;
    }
    // An empty view may have no data at all, which memcpy must not be handed.
    if (text.size() == run_start) return out;
    std::memcpy(out, text.data() + run_start, text.size() - run_start);
    return out + (text.size() - run_start);
}

#endif

// --- The envelope --------------------------------------------------------------------------

char* write_literal(char* out, std::string_view literal)
{
    std::memcpy(out, literal.data(), literal.size());
    return out + literal.size();
}

struct Member {
    std::string_view key;  // plain ASCII
    std::string_view value;
};

// The members come in ascending key order.
std::optional<std::string> write_object(const std::array<Member, 3>& members)
{
    // Counted in 64 bits: escapes can make a text six times longer, beyond a 32-bit size.
    std::uint64_t length = 2 + (members.size() - 1);  // braces and commas
    for (const Member& member : members) {
        const std::optional<std::uint64_t> value_length = escaped_length(member.value);
        if (!value_length) return std::nullopt;
        length += member.key.size() + *value_length + 5;  // four quotation marks, a colon
    }
    if (length > std::string().max_size()) return std::nullopt;
    std::string envelope(static_cast<std::size_t>(length), '\0');
    char* out = envelope.data();
    *out++ = '{';
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i != 0) *out++ = ',';
        *out++ = '"';
        out = write_literal(out, members[i].key);
        out = write_literal(out, "\":\"");
        out = write_escaped(out, members[i].value);
        *out++ = '"';
    }
    *out++ = '}';
    return envelope;
}

}  // namespace

std::optional<std::string> UdpPostEnvelope::build(std::string_view xml, PacketKind kind)
{
    return write_object({{{"bundle", kBundleId}, {"pack", packet_kind_word(kind)}, {"xml", xml}}});
}

}  // namespace zentravik::protocol
