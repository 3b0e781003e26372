#pragma once

#include "support/NativeHost.h"

#include <cstddef>
#include <optional>
#include <string>
#include <deque>
#include <vector>

namespace zentravik::testing {

// The method numbers as the host learns them from FindMethod.
enum HostMethod : long {
    kRevision = 0,
    kDescription = 1,
    kLastError = 2,
    kParameters = 3,
    kConnect = 4,
    kDisconnect = 5,
    kTest = 6,
    kApplicationInformation = 7,
    kActions = 8,
    kDoAction = 9,
    kUpload = 10,
    kDownload = 11,
    kClear = 12,
};

// The driver's code linked into the test program, reached through the same five entry points:
// its facade can be given a test HTTP client, which the loaded library's cannot.
const NativeLibrary& linked_driver();

// The deliverable as the host loads it, once for the test program (1C too loads it once and
// keeps it). Fails the running test when it cannot be loaded.
const NativeLibrary& loaded_driver();

// One add-in object as 1C holds it: created through GetClassObject, given a counting memory
// manager, destroyed through DestroyObject. The destructor fails the test when a block the
// driver handed over was not freed by the test, or when the driver freed a block twice or one
// it never received.
class HostObject {
public:
    explicit HostObject(const NativeLibrary& library = loaded_driver(), bool with_memory_manager = true);
    ~HostObject();
    HostObject(const HostObject&) = delete;
    HostObject& operator=(const HostObject&) = delete;

    void* object() const { return object_; }
    NativeMemoryManager& memory() { return memory_; }

    // Reads a string the driver returned and frees its block, as the host does.
    std::u16string take(const NativeChar* block);
    // The text of a wide-string variant (freeing its block); no value for any other type.
    std::optional<std::u16string> take(NativeVariant& variant);

    void set_language(const std::u16string& code);

private:
    const NativeLibrary& library_;
    NativeMemoryManager memory_;
    void* object_ = nullptr;
};

// The parameters of one method call. Strings stay owned here for the length of the call.
class Arguments {
public:
    explicit Arguments(std::size_t count);

    Arguments& text(std::size_t index, std::u16string value);
    Arguments& narrow(std::size_t index, std::string value);
    Arguments& number(std::size_t index, int value);

    NativeVariant* data() { return variants_.data(); }
    long count() const { return static_cast<long>(variants_.size()); }
    NativeVariant& operator[](std::size_t index) { return variants_.at(index); }

private:
    std::vector<NativeVariant> variants_;
    std::deque<std::u16string> wide_;  // a deque keeps the characters in place
    std::deque<std::string> narrow_;
};

// The function form's outcome: the call's own result and what ret holds afterwards.
struct FunctionResult {
    bool called;
    NativeVariant ret;
};
// Called, and ret holds true.
bool succeeded(FunctionResult& result);

FunctionResult call_function(HostObject& host, long method, Arguments& arguments);
bool call_procedure(HostObject& host, long method, Arguments& arguments);

// GetLastError through the interface: the code and the text.
struct HostError {
    unsigned code;
    std::u16string text;
};
HostError last_error(HostObject& host);

std::u16string utf16(const std::string& utf8);
std::string utf8(const std::u16string& text);

}  // namespace zentravik::testing
