/*
 * Plays the host's part for the integration tests: it gets the driver's entry points from the
 * built library or from linked code, creates an add-in object and calls its methods. HostObject
 * owns the object and the memory manager, Arguments owns the strings passed in, and the call
 * functions bring the two together. Strings the driver returns live in the host's memory, so each
 * has to go through take before the HostObject is destroyed. The conversion helpers connect the
 * interface's UTF-16 with the UTF-8 used by the tests.
 */
#include "integration/DriverHost.h"

#include "infra/TextConversion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

// The entry points of the linked driver, declared by the host's rules.
extern "C" {
// With C linkage the linker matches names only, so these signatures must be kept equal to the
// driver's definitions by hand.
long GetClassObject(const NativeChar* name, void** object);
long DestroyObject(void** object);
const NativeChar* GetClassNames();
int GetAttachType();
int SetPlatformCapabilities(int level);
}

namespace zentravik::testing {

namespace {

// Under wine the build's Unix path is reached through drive Z:.
std::string library_path()
{
    std::string path = ZENTRAVIK_DRIVER_PATH;
#if defined(_WIN32)
    // A path such as /build/driver.dll becomes Z:\build\driver.dll; one that does not start with a
    // slash is left as it is.
    if (!path.empty() && path.front() == '/') {
        path = "Z:" + path;
        for (char& c : path) {
            if (c == '/') c = '\\';
        }
    }
#endif
    return path;
}

NativeLibrary load_once()
{
    NativeLibrary library;
    const bool loaded = native_library_load(&library, library_path().c_str());
    // Records a failure without stopping, so HostObject checks for a null entry point before it
    // uses the library.
    EXPECT_TRUE(loaded) << "cannot load " << library_path();
    return library;
}

}  // namespace

const NativeLibrary& loaded_driver()
{
    // Loaded on the first call and kept until the program ends, so a load failure is reported here
    // only once; HostObject reports it again for each test that needs the driver.
    static const NativeLibrary library = load_once();
    return library;
}

const NativeLibrary& linked_driver()
{
    // The handle is null because nothing was loaded. The entry points must follow the order of
    // NativeLibrary's fields.
    static const NativeLibrary library = {nullptr, GetClassObject, DestroyObject, GetClassNames, GetAttachType,
                                          SetPlatformCapabilities};
    return library;
}

// The library is kept by reference and must outlive the object; both providers above return
// statics.
HostObject::HostObject(const NativeLibrary& library, bool with_memory_manager) : library_(library)
{
    // Comes before the early returns, because the destructor reads and releases the memory manager
    // in every case.
    native_memory_manager_init(&memory_);
    if (library_.get_class_object == nullptr) {
        ADD_FAILURE() << "the driver is not loaded";
        return;
    }
    // Creation reports success with a non-zero value, while destruction below reports it with 0. A
    // constructor cannot use ASSERT, hence EXPECT followed by a return.
    EXPECT_NE(native_get_class_object(&library_, u"CAddInNative", &object_), 0);
    if (object_ == nullptr) return;
    EXPECT_TRUE(native_init(object_, nullptr));
    if (with_memory_manager) {
        EXPECT_TRUE(native_set_mem_manager(object_, &memory_));
    }
}

// The object is shut down and destroyed before the counts are read, so blocks the driver frees on
// its way out are included. The manager is released last because the checks still need it.
HostObject::~HostObject()
{
    if (object_ != nullptr) {
        native_done(object_);
        EXPECT_EQ(native_destroy_object(&library_, &object_), 0);
        EXPECT_EQ(object_, nullptr);
    }
    EXPECT_EQ(memory_.live_count, 0u) << "blocks the host received were not freed";
    EXPECT_EQ(memory_.bad_frees, 0u) << "the driver freed a block twice or one it never got";
    native_memory_manager_release(&memory_);
}

std::u16string HostObject::take(const NativeChar* block)
{
    // A null block gives an empty string and nothing to free.
    if (block == nullptr) return {};
    EXPECT_TRUE(native_memory_is_live(&memory_, block)) << "a string not from the host's memory";
    std::u16string text(block);
    native_memory_free(&memory_, const_cast<NativeChar*>(block));
    return text;
}

std::optional<std::u16string> HostObject::take(NativeVariant& variant)
{
    if (native_variant_type(&variant) != NATIVE_VT_PWSTR) return std::nullopt;
    const NativeChar* units = native_variant_wstring(&variant);
    const unsigned length = native_variant_wstring_length(&variant);
    EXPECT_NE(units, nullptr);
    if (units == nullptr) return std::nullopt;
    // The length leaves out the terminator, but the block must include it: "ab" has length 2 and
    // needs (2 + 1) * 2 = 6 bytes.
    EXPECT_EQ(native_memory_block_size(&memory_, units), (length + 1) * sizeof(NativeChar));
    EXPECT_EQ(units[length], 0) << "the string has no terminator at its length";
    std::u16string text(units, length);
    native_memory_free(&memory_, const_cast<NativeChar*>(units));
    // Leaves no pointer to the freed block in the variant.
    native_variant_clear(&variant);
    return text;
}

void HostObject::set_language(const std::u16string& code)
{
    native_set_user_interface_language_code(object_, code.c_str());
}

Arguments::Arguments(std::size_t count) : variants_(count)
{
    // Gives parameters a test never sets a defined empty state before the driver sees them.
    for (NativeVariant& variant : variants_) native_variant_clear(&variant);
}

Arguments& Arguments::text(std::size_t index, std::u16string value)
{
    // Stored first, then pointed to: the variant refers to this copy, which lives as long as the
    // Arguments. It is not in the host's memory, so take is meant only for strings the driver
    // wrote.
    const std::u16string& stored = wide_.emplace_back(std::move(value));
    native_variant_set_wstring(&variants_.at(index), stored.c_str(), static_cast<unsigned>(stored.size()));
    return *this;
}

Arguments& Arguments::narrow(std::size_t index, std::string value)
{
    const std::string& stored = narrow_.emplace_back(std::move(value));
    native_variant_set_string(&variants_.at(index), stored.c_str(), static_cast<unsigned>(stored.size()));
    return *this;
}

Arguments& Arguments::number(std::size_t index, int value)
{
    native_variant_set_i4(&variants_.at(index), value);
    return *this;
}

FunctionResult call_function(HostObject& host, long method, Arguments& arguments)
{
    FunctionResult result{};
    // Cleared first, so a driver that writes no result cannot leave a stray value that looks like
    // one.
    native_variant_clear(&result.ret);
    result.called = native_call_as_func(host.object(), method, &result.ret, arguments.data(), arguments.count());
    return result;
}

bool succeeded(FunctionResult& result)
{
    // The type is checked before the value, so a result of another type counts as failure.
    return result.called && native_variant_type(&result.ret) == NATIVE_VT_BOOL && native_variant_bool(&result.ret);
}

bool call_procedure(HostObject& host, long method, Arguments& arguments)
{
    return native_call_as_proc(host.object(), method, arguments.data(), arguments.count());
}

HostError last_error(HostObject& host)
{
    Arguments arguments(1);
    // The code comes back as the function's result and the text through the only parameter. "(no
    // text)" keeps a missing string apart from an empty one.
    FunctionResult result = call_function(host, 2, arguments);
    EXPECT_TRUE(result.called);
    EXPECT_EQ(native_variant_type(&result.ret), NATIVE_VT_UI4);
    return HostError{native_variant_ui4(&result.ret), host.take(arguments[0]).value_or(u"(no text)")};
}

std::u16string utf16(const std::string& utf8_text)
{
    std::u16string text;
    for (wchar_t unit : infra::utf8_to_wide(utf8_text)) {
        const auto code = static_cast<std::uint32_t>(unit);
        // Matters where wchar_t holds a whole code point. U+1F95B minus 0x10000 is 0xF95B; its
        // upper bits, 0x3E, give D83E and its low ten bits, 0x15B, give DD5B. Two-byte units never
        // reach this branch.
        if (code >= 0x10000) {
            text.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
            text.push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
        } else {
            text.push_back(static_cast<char16_t>(code));
        }
    }
    return text;
}

std::string utf8(const std::u16string& text)
{
    std::wstring wide;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t unit = text[i];
        // Pairs are joined only where wchar_t has four bytes; with two-byte units they are copied
        // as they stand. A surrogate without its partner is copied alone.
        const bool pair = sizeof(wchar_t) == 4 && unit >= 0xD800 && unit < 0xDC00 && i + 1 < text.size() &&
                          text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000;
        if (pair) {
            // Undoes the split in utf16: D83E DD5B gives 0x10000 + 0xF800 + 0x15B = 0x1F95B. The
            // increment steps over the low half so that it is not read again.
            const std::uint32_t code = 0x10000 + ((unit - 0xD800u) << 10) + (text[++i] - 0xDC00u);
            wide.push_back(static_cast<wchar_t>(code));
        } else {
            wide.push_back(static_cast<wchar_t>(unit));
        }
    }
    return infra::wide_to_utf8(wide);
}

}  // namespace zentravik::testing
