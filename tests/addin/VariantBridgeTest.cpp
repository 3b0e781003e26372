/*
 * Checks how VariantBridge writes values into host variants and reads texts back, with a counting
 * memory manager standing in for the host's allocator. Writing a string puts a terminated 16-bit
 * copy into a block of that manager and releases a wide string the variant held before; the scalar
 * setters release nothing. Reading gives an optional, empty for a missing variant, a null pointer,
 * a type that is not a string or a failed allocation. The last part reads finished variants by raw
 * byte offsets, as the host does.
 */
#include "addin/VariantBridge.h"

#include "FailingAllocation.h"
#include "support/HostUnits.h"
#include "support/Bytes.h"
#include "support/CountingMemoryManager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace {

using zentravik::addin::VariantBridge;
using zentravik::testing::CountingMemoryManager;
using zentravik::testing::FailNextAllocation;
using zentravik::testing::from_hex;
using zentravik::testing::host_units;
using zentravik::testing::to_hex;

// Decides whether one wchar_t can hold a character above U+FFFF, and how a sign-extended narrow
// byte looks once widened.
constexpr bool kWideIsFourBytes = sizeof(wchar_t) == 4;

// A variant full of junk, as the host may hand one over.
_tVariant junk_variant()
{
    _tVariant variant;
    std::memset(static_cast<void*>(&variant), 0xA5, sizeof variant);
    // The type is set to a number, so the junk in the pointer field must not be taken for a string
    // that needs freeing.
    variant.vt = VariantType::Int32;
    return variant;
}

// Compares the whole variant byte by byte, including parts of the union that its current type does
// not use.
bool same_bytes(const _tVariant& a, const _tVariant& b)
{
    return std::memcmp(&a, &b, sizeof(_tVariant)) == 0;
}

// Reads exactly `count` units without looking for an end. Callers include the terminator in the
// count, so the block must hold at least that many.
std::vector<unsigned> block_units(const _tVariant& variant, std::size_t count)
{
    const WCHAR_T* block = variant.wstrVal.pwstrVal;
    return {block, block + count};
}

// The variant borrows the vector's memory, so the vector must outlive it and not grow. The stored
// length is a separate argument so that a test can make it disagree with the text.
_tVariant wide_variant(std::vector<WCHAR_T>& text, std::uint32_t stored_length)
{
    _tVariant variant{};
    variant.vt = VariantType::WideString;
    variant.wstrVal.pwstrVal = text.data();
    variant.wstrVal.wstrLen = stored_length;
    return variant;
}

// Also borrows its characters; here the length is the string's real size in bytes.
_tVariant narrow_variant(std::string& bytes)
{
    _tVariant variant{};
    variant.vt = VariantType::NarrowString;
    variant.strVal.pstrVal = bytes.data();
    variant.strVal.strLen = static_cast<std::uint32_t>(bytes.size());
    return variant;
}

class VariantBridgeTest : public ::testing::Test {
protected:
    // Declared ahead of the bridge, which is built with its address and has to be destroyed first.
    CountingMemoryManager manager;
    VariantBridge bridge{&manager};
};

TEST_F(VariantBridgeTest, SetWstringWritesUtf16IntoAHostBlock)
{
    struct Case {
        const char* name;
        std::wstring text;
        std::vector<unsigned> expected;  // units before the terminator
    };
    // Existing surrogate units pass through as they are, and the stored length leaves out the
    // terminator.
    std::vector<Case> cases = {
        {"empty", L"", {}},
        {"ASCII", L"ok", {0x6F, 0x6B}},
        {"Cyrillic and a euro sign", L"Ж\u20ac", {0x416, 0x20AC}},
        {"surrogate units from the host go back unchanged",
         std::wstring{wchar_t(0xD83D), wchar_t(0xDE00)}, {0xD83D, 0xDE00}},
    };
    if (kWideIsFourBytes) {
        // 0x1F600 minus 0x10000 is 0xF600. Its upper ten bits, 0x3D, give 0xD83D and its lower
        // ten, 0x200, give 0xDE00.
        cases.push_back({"a character above U+FFFF becomes a pair",
                         std::wstring{static_cast<wchar_t>(0x1F600)}, {0xD83D, 0xDE00}});
        cases.push_back({"the last code point", std::wstring{L'a', static_cast<wchar_t>(0x10FFFF)},
                         {0x61, 0xDBFF, 0xDFFF}});
        // 0x123456 lies above 0x10FFFF and has no surrogate pair, so it is cut to 0x3456.
        cases.push_back({"a unit beyond Unicode keeps its low half",
                         std::wstring{static_cast<wchar_t>(0x123456)}, {0x3456}});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _tVariant variant = junk_variant();
        ASSERT_TRUE(bridge.set_wstring(&variant, c.text));
        EXPECT_EQ(variant.vt, VariantType::WideString);
        EXPECT_EQ(variant.wstrVal.wstrLen, c.expected.size());
        EXPECT_EQ(variant.cbElements, 0u);
        // Two bytes per unit, plus the terminator: "ok" takes a block of 6 bytes.
        const auto bytes = static_cast<unsigned long>((c.expected.size() + 1) * 2);
        EXPECT_EQ(manager.size_of(variant.wstrVal.pwstrVal), bytes);
        std::vector<unsigned> with_terminator = c.expected;
        with_terminator.push_back(0);
        EXPECT_EQ(block_units(variant, with_terminator.size()), with_terminator);
        manager.release(variant);
    }
    // One allocation per text, the empty one included, since it still needs a block for its
    // terminator.
    EXPECT_EQ(manager.allocations(), static_cast<int>(cases.size()));
}

TEST_F(VariantBridgeTest, SetWstringReleasesOnlyAWideStringItHeld)
{
    _tVariant variant{};
    ASSERT_TRUE(bridge.set_wstring(&variant, L"first"));
    ASSERT_TRUE(bridge.set_wstring(&variant, L"second"));
    // Writing "second" released the block of "first"; no other call has freed anything yet.
    EXPECT_EQ(manager.frees(), 1);
    EXPECT_EQ(bridge.wstring(&variant), L"second");
    manager.release(variant);

    // A narrow string is the host's, not a block of the manager: freeing it would fail here.
    std::string host_bytes = "narrow";
    variant = narrow_variant(host_bytes);
    ASSERT_TRUE(bridge.set_wstring(&variant, L"wide"));
    // The count was already 2 after the release above, so writing over the narrow string freed
    // nothing.
    EXPECT_EQ(manager.frees(), 2);
    manager.release(variant);
}

TEST_F(VariantBridgeTest, SetWstringWithoutAMemoryManagerLeavesTheVariantAlone)
{
    // A bridge without a manager has nowhere to get a block from. It has to refuse before it
    // touches the variant, which is why the bytes are compared and not just the type.
    VariantBridge unset{};
    _tVariant variant = junk_variant();
    const _tVariant before = variant;
    EXPECT_FALSE(unset.set_wstring(&variant, L"text"));
    EXPECT_TRUE(same_bytes(variant, before));
    EXPECT_FALSE(bridge.set_wstring(nullptr, L"text"));
    EXPECT_EQ(manager.allocations(), 0);
}

// The old block is released before the new one is requested, so a refusal loses the old text as
// well. The variant is then cleared completely, so that no pointer to the freed block remains.
TEST_F(VariantBridgeTest, RefusedAllocationLeavesAnEmptyVariantAndTheOldBlockFreed)
{
    _tVariant variant{};
    ASSERT_TRUE(bridge.set_wstring(&variant, L"old"));
    manager.refuse_allocations();
    EXPECT_FALSE(bridge.set_wstring(&variant, L"new"));
    EXPECT_EQ(manager.frees(), 1);
    EXPECT_EQ(manager.outstanding(), 0u);
    EXPECT_TRUE(same_bytes(variant, _tVariant{}));
    EXPECT_EQ(variant.vt, VariantType::Empty);
}

// The scalar setters overwrite a string's pointer without freeing its block, so the owner of the
// block has to keep that pointer elsewhere.
TEST_F(VariantBridgeTest, ScalarSettersClearTheVariantAndReleaseNothing)
{
    struct Case {
        const char* name;
        std::function<bool(_tVariant*)> set;
        VariantType type;
        std::function<bool(const _tVariant&)> holds;
    };
    const Case cases[] = {
        {"bool", [&](_tVariant* v) { return bridge.set_bool(v, true); }, VariantType::Bool,
         [](const _tVariant& v) { return v.bVal; }},
        {"ui4", [&](_tVariant* v) { return bridge.set_ui4(v, 0xFEDCBA98u); }, VariantType::UInt32,
         [](const _tVariant& v) { return v.ulVal == 0xFEDCBA98u; }},
        {"ui1", [&](_tVariant* v) { return bridge.set_ui1(v, 0xC3); }, VariantType::UInt8,
         [](const _tVariant& v) { return v.ui8Val == 0xC3; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        _tVariant variant{};
        ASSERT_TRUE(bridge.set_wstring(&variant, L"held"));
        // Saved before the setter clears the variant, as it is the only way left to release the
        // block afterwards.
        void* held = variant.wstrVal.pwstrVal;
        // Junk is placed here so that the zero checked below can only come from the setter.
        std::memset(&variant.cbElements, 0x5A, sizeof variant.cbElements);
        const int frees_before = manager.frees();
        ASSERT_TRUE(c.set(&variant));
        EXPECT_EQ(variant.vt, c.type);
        EXPECT_TRUE(c.holds(variant));
        EXPECT_EQ(variant.cbElements, 0u);
        EXPECT_EQ(manager.frees(), frees_before);
        EXPECT_FALSE(c.set(nullptr));

        // The host still owns the block that the variant no longer shows; hand it back here.
        manager.FreeMemory(&held);
    }
}

TEST_F(VariantBridgeTest, WstringReadsUpToTheFirstZeroUnit)
{
    // The first zero is at index 2 although the stored length will say 5, so only "ab" is read.
    std::vector<WCHAR_T> stopped = host_units({0x61, 0x62, 0, 0x64, 0x65, 0});
    std::vector<WCHAR_T> lone_zero = host_units({0});
    std::vector<WCHAR_T> high = host_units({0xFFFF, 0xD83D, 0xDE00, 0});
    std::string signed_bytes = from_hex("63 61 66 C3 A9");

    std::wstring high_wide{wchar_t(0xFFFF), wchar_t(0xD83D), wchar_t(0xDE00)};
    // Narrow bytes are widened as signed values, as the platform's char is.
    std::wstring signed_wide = L"caf";
    // As a signed char, 0xC3 is -61 and 0xA9 is -87. A two-byte wchar_t holds the same values as
    // 0xFFC3 and 0xFFA9.
    if (kWideIsFourBytes) {
        signed_wide += static_cast<wchar_t>(-61);
        signed_wide += static_cast<wchar_t>(-87);
    } else {
        signed_wide += static_cast<wchar_t>(0xFFC3);
        signed_wide += static_cast<wchar_t>(0xFFA9);
    }

    // A string type with a null pointer yields no value, unlike a lone zero unit, which yields an
    // empty text.
    _tVariant null_wide{};
    null_wide.vt = VariantType::WideString;
    _tVariant null_narrow{};
    null_narrow.vt = VariantType::NarrowString;
    _tVariant number{};
    number.vt = VariantType::UInt32;
    number.ulVal = 7;

    struct Case {
        const char* name;
        _tVariant variant;
        std::optional<std::wstring> expected;
    };
    const Case cases[] = {
        {"stored length is not consulted", wide_variant(stopped, 5), L"ab"},
        {"a lone zero unit is an empty text", wide_variant(lone_zero, 0), L""},
        {"units are zero-extended", wide_variant(high, 3), high_wide},
        {"narrow bytes are sign-extended", narrow_variant(signed_bytes), signed_wide},
        {"wide string without a pointer", null_wide, std::nullopt},
        {"narrow string without a pointer", null_narrow, std::nullopt},
        {"empty variant", _tVariant{}, std::nullopt},
        {"a number", number, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bridge.wstring(&c.variant), c.expected);
        // Both readers have to agree on whether there is a text at all; the encoded bytes are
        // checked separately.
        EXPECT_EQ(bridge.utf8_string(&c.variant).has_value(), c.expected.has_value());
    }
    EXPECT_EQ(bridge.wstring(nullptr), std::nullopt);
    EXPECT_EQ(bridge.utf8_string(nullptr), std::nullopt);
}

// Units are not combined before encoding. The pair 0xD83D 0xDE00 therefore becomes two three-byte
// sequences, not the single four-byte sequence of standard UTF-8.
TEST_F(VariantBridgeTest, Utf8StringEncodesEachUnitByItself)
{
    std::vector<WCHAR_T> e_acute = host_units({0xE9, 0});
    std::vector<WCHAR_T> euro = host_units({0x41, 0x20AC, 0});
    std::vector<WCHAR_T> pair = host_units({0xD83D, 0xDE00, 0});
    // 0x7F is the last value that fits in one byte, 0x80 and 0x7FF bound the two-byte range, and
    // 0x800 starts the three-byte range.
    std::vector<WCHAR_T> top = host_units({0x7F, 0x80, 0x7FF, 0x800, 0xFFFF, 0});
    std::string narrow = from_hex("63 61 66 C3 A9");

    struct Case {
        const char* name;
        _tVariant variant;
        std::string expected_hex;
    };
    // For the narrow case, a four-byte wchar_t holds negative values that come out as their low
    // byte, so C3 A9 returns unchanged. With two bytes the unit is 0xFFC3, which encodes as ef bf
    // 83.
    const Case cases[] = {
        {"two bytes", wide_variant(e_acute, 1), "c3 a9"},
        {"three bytes", wide_variant(euro, 2), "41 e2 82 ac"},
        {"surrogate halves one by one", wide_variant(pair, 2), "ed a0 bd ed b8 80"},
        {"at each boundary", wide_variant(top, 5), "7f c2 80 df bf e0 a0 80 ef bf bf"},
        {"narrow bytes", narrow_variant(narrow),
         kWideIsFourBytes ? "63 61 66 c3 a9" : "63 61 66 ef bf 83 ef be a9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<std::string> text = bridge.utf8_string(&c.variant);
        // Stops the test before an empty optional is dereferenced.
        ASSERT_TRUE(text.has_value());
        EXPECT_EQ(to_hex(*text), c.expected_hex);
    }
}

TEST_F(VariantBridgeTest, RefusedCopyReadsAsNoValue)
{
    // Long enough that the string cannot hold it inline, so its copy needs an allocation.
    std::vector<WCHAR_T> text(33, static_cast<WCHAR_T>(0x61));
    text.back() = 0;
    // The length of 32 leaves out the terminator in the last of the 33 units.
    const _tVariant variant = wide_variant(text, 32);
    const std::function<bool()> reads[] = {
        [&] { return bridge.wstring(&variant).has_value(); },
        [&] { return bridge.utf8_string(&variant).has_value(); },
    };
    for (const auto& read : reads) {
        // A new guard in each round, because one guard fails a single allocation. The readers have
        // to turn that exception into an empty result, and failed() confirms that the allocation
        // was really attempted.
        FailNextAllocation failing;
        EXPECT_FALSE(read());
        EXPECT_TRUE(failing.failed());
    }
}

// The host reads the variant by byte offsets; these come from its ABI, not from our header.
struct HostLayout {
    std::size_t size;
    std::size_t cb_elements;
    std::size_t vt;
};
#if defined(_WIN32)
constexpr HostLayout kHostLayout{48, 40, 44};
#elif defined(__x86_64__)
constexpr HostLayout kHostLayout{64, 56, 60};
#else
constexpr HostLayout kHostLayout{52, 44, 48};
#endif

// Copies the bytes out, so neither alignment nor the field's declared type matters. T must have
// the width the host uses, and the offset plus that width must stay inside the variant.
template <typename T>
T read_at(const _tVariant& variant, std::size_t offset)
{
    T value{};
    std::memcpy(&value, reinterpret_cast<const unsigned char*>(&variant) + offset, sizeof value);
    return value;
}

TEST_F(VariantBridgeTest, HostReadsWhatTheBridgeWroteAtItsOwnOffsets)
{
    // Checked first and fatally, because with a different size the offsets below could point
    // outside the variant.
    ASSERT_EQ(sizeof(_tVariant), kHostLayout.size);
    _tVariant variant = junk_variant();

    ASSERT_TRUE(bridge.set_wstring(&variant, L"Hi"));
    EXPECT_EQ(read_at<std::uint16_t>(variant, kHostLayout.vt), 22u);
    EXPECT_EQ(read_at<std::uint32_t>(variant, kHostLayout.cb_elements), 0u);
    // The block's address is at the very start of the variant and the length follows directly
    // after it, at offset 4 or 8 depending on the pointer size.
    const auto* block = read_at<const std::uint16_t*>(variant, 0);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block[0], 0x48u);
    EXPECT_EQ(block[1], 0x69u);
    EXPECT_EQ(block[2], 0u);
    EXPECT_EQ(read_at<std::uint32_t>(variant, sizeof(void*)), 2u);
    manager.release(variant);

    // The string was released just before, since this setter would drop the pointer without
    // freeing the block.
    ASSERT_TRUE(bridge.set_bool(&variant, true));
    EXPECT_EQ(read_at<std::uint16_t>(variant, kHostLayout.vt), 11u);
    EXPECT_EQ(read_at<std::uint8_t>(variant, 0), 1u);

    ASSERT_TRUE(bridge.set_ui4(&variant, 0x01020304u));
    EXPECT_EQ(read_at<std::uint16_t>(variant, kHostLayout.vt), 16u);
    EXPECT_EQ(read_at<std::uint32_t>(variant, 0), 0x01020304u);

    // The variant still holds 0x01020304 from the step before. If only one byte were written, the
    // four-byte read would give 0x010203AB instead of 0xAB.
    ASSERT_TRUE(bridge.set_ui1(&variant, 0xAB));
    EXPECT_EQ(read_at<std::uint16_t>(variant, kHostLayout.vt), 14u);
    EXPECT_EQ(read_at<std::uint32_t>(variant, 0), 0xABu);  // the rest of the value was cleared
}

}  // namespace
