/*
 * Checks the binary interface between host and component by calling methods through raw virtual
 * tables instead of C++ virtual calls. slot_of() reads a table pointer from a subobject, and
 * host_call() skips the destructor slots and calls the entry with the host's convention.
 * RecordingComponent writes each call into a string, so a test can tell which method was reached
 * and with what arguments. Further tests cover the position of the base subobjects, the memory
 * manager's slots and the destructor entries, whose number and behaviour depend on the platform's
 * C++ ABI.
 */
#include "addin/NativeApi.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <string>

// The host's view of the component: table pointers at fixed offsets, slots indexed by number
// and called as plain functions taking the subobject first. Nothing here comes from the
// driver's declarations but the class under test.
namespace {

#if defined(_WIN32) && defined(__i386__)
// With stdcall the callee pops its arguments. Calling such a method with the default 32-bit
// convention would leave the stack unbalanced.
#define HOST_CALL __attribute__((stdcall))
#else
#define HOST_CALL
#endif

#if defined(_WIN32)
// Number of table entries taken by the virtual destructor ahead of the first method; host_call()
// adds it to each method's slot.
constexpr int kDestructorSlots = 1;  // MSVC: the scalar deleting destructor
#else
constexpr int kDestructorSlots = 2;  // Itanium: complete-object, then deleting destructor
#endif

// Distance between neighbouring base subobjects, since each holds nothing but its table pointer.
constexpr std::size_t kPointer = sizeof(void*);

// The table pointer is the first thing in a polymorphic subobject. Copying its bytes avoids
// reading the object through an unrelated pointer type.
void* slot_of(void* subobject, int slot)
{
    void** table = nullptr;
    std::memcpy(&table, subobject, sizeof table);
    return table[slot];
}

// The function type is built from the arguments as passed, so their types have to match the method
// exactly. That is why callers write 7L or 24ul: a plain int would describe a different signature.
template <typename R, typename... Args>
R host_call(void* subobject, int method_slot, Args... args)
{
    using Function = R(HOST_CALL*)(void*, Args...);
    // For example, GetInfo has method slot 2, which is table index 3 on Windows and 4 under the
    // Itanium ABI.
    void* raw = slot_of(subobject, kDestructorSlots + method_slot);
    Function function = nullptr;
    // The entry is held as a data pointer; copying its bytes turns it into a function pointer
    // without a cast between the two kinds.
    std::memcpy(&function, &raw, sizeof function);
    // The subobject is passed unadjusted, as the host does. For a base other than the first, the
    // table entry itself has to find the way back to the whole component.
    return function(subobject, args...);
}

// Every method records its name and arguments, and answers with a value that shows the result
// came back through the host's convention.
class RecordingComponent final : public IComponentBase {
public:
    // Static, because the counts are read after the object has been destroyed.
    static int destroyed;
    static int freed;
    std::string last;
    // Its address is the answer of the two name methods, so a test can compare pointers to see
    // that the result came back intact.
    WCHAR_T text[1] = {0};

    ~RecordingComponent() override { ++destroyed; }
    // A deleting destructor uses this operator even when it is reached through a base's table, so
    // `freed` tells whether the memory was given back and not merely the object destroyed.
    static void operator delete(void* block)
    {
        ++freed;
        ::operator delete(block);
    }

    bool ADDIN_API Init(void* connection) override { return note("Init", connection); }
    bool ADDIN_API setMemManager(void* manager) override { return note("setMemManager", manager); }
    // The numeric answers differ from method to method, so a result from the wrong slot does not
    // pass for the right one.
    long ADDIN_API GetInfo() override { return number("GetInfo", 2000); }
    void ADDIN_API Done() override { note("Done"); }
    bool ADDIN_API RegisterExtensionAs(WCHAR_T** name) override
    {
        return note("RegisterExtensionAs", name);
    }
    long ADDIN_API GetNProps() override { return number("GetNProps", 11); }
    long ADDIN_API FindProp(const WCHAR_T* name) override { return number("FindProp", 12, name); }
    const WCHAR_T* ADDIN_API GetPropName(long prop, long alias) override
    {
        note("GetPropName", prop, alias);
        return text;
    }
    bool ADDIN_API GetPropVal(const long prop, tVariant* value) override
    {
        return note("GetPropVal", prop, value);
    }
    bool ADDIN_API SetPropVal(const long prop, tVariant* value) override
    {
        return note("SetPropVal", prop, value);
    }
    bool ADDIN_API IsPropReadable(const long prop) override { return note("IsPropReadable", prop); }
    bool ADDIN_API IsPropWritable(const long prop) override { return note("IsPropWritable", prop); }
    long ADDIN_API GetNMethods() override { return number("GetNMethods", 13); }
    long ADDIN_API FindMethod(const WCHAR_T* name) override { return number("FindMethod", 14, name); }
    const WCHAR_T* ADDIN_API GetMethodName(const long method, const long alias) override
    {
        note("GetMethodName", method, alias);
        return text;
    }
    long ADDIN_API GetNParams(const long method) override { return number("GetNParams", 15, method); }
    bool ADDIN_API GetParamDefValue(const long method, const long param, tVariant* value) override
    {
        return note("GetParamDefValue", method, param, value);
    }
    bool ADDIN_API HasRetVal(const long method) override { return note("HasRetVal", method); }
    bool ADDIN_API CallAsProc(const long method, tVariant* params, const long count) override
    {
        return note("CallAsProc", method, params, count);
    }
    bool ADDIN_API CallAsFunc(const long method, tVariant* ret, tVariant* params,
                              const long count) override
    {
        return note("CallAsFunc", method, ret, params, count);
    }
    void ADDIN_API SetLocale(const WCHAR_T* locale) override { note("SetLocale", locale); }
    void ADDIN_API SetUserInterfaceLanguageCode(const WCHAR_T* code) override
    {
        note("SetUserInterfaceLanguageCode", code);
    }

private:
    static std::string argument(long value) { return std::to_string(value); }
    // Addresses change from run to run, so only the low 16 bits are recorded; at() sets these to a
    // known value. A pointer ending in 0x1234 is written as 4660.
    static std::string argument(const void* pointer)
    {
        return std::to_string(reinterpret_cast<std::uintptr_t>(pointer) & 0xFFFFu);
    }

    // Builds text such as "CallAsProc(5,9029,3)". The fold adds a comma after each argument, and
    // the last one is removed afterwards. Without arguments the text ends in the opening bracket,
    // nothing is removed, and the result is "GetInfo()". The constant true doubles as the answer
    // of the bool methods.
    template <typename... Args>
    bool note(const char* name, Args... args)
    {
        last = name;
        last += '(';
        ((last += argument(args), last += ','), ...);
        if (last.back() == ',') last.pop_back();
        last += ')';
        return true;
    }

    // Records the call like note() but returns the given number, for the methods that answer with
    // a long.
    template <typename... Args>
    long number(const char* name, long answer, Args... args)
    {
        note(name, args...);
        return answer;
    }
};

int RecordingComponent::destroyed = 0;
int RecordingComponent::freed = 0;

// Keeps the high part of a real address and replaces its low 16 bits. The result need not point at
// an object: it is passed through and recorded, not dereferenced.
void* at(void* pointer, std::uintptr_t low)
{
    return reinterpret_cast<void*>((reinterpret_cast<std::uintptr_t>(pointer) & ~std::uintptr_t{0xFFFF}) | low);
}

// The host reaches an interface by adding whole pointers to the component's address, so the order
// of the bases is part of the contract. The casts to a base apply the compiler's own offset, which
// is then compared with the expected one.
TEST(NativeApiTest, BaseSubobjectsSitOnePointerApart)
{
    RecordingComponent component;
    auto* start = reinterpret_cast<char*>(&component);
    // Four table pointers and nothing else: a data member in a base class would shift what follows
    // it.
    EXPECT_EQ(sizeof(IComponentBase), 4 * kPointer);
    EXPECT_EQ(reinterpret_cast<char*>(static_cast<IInitDoneBase*>(&component)), start);
    EXPECT_EQ(reinterpret_cast<char*>(static_cast<ILanguageExtenderBase*>(&component)), start + kPointer);
    EXPECT_EQ(reinterpret_cast<char*>(static_cast<LocaleBase*>(&component)), start + 2 * kPointer);
    EXPECT_EQ(reinterpret_cast<char*>(static_cast<UserLanguageBase*>(&component)), start + 3 * kPointer);
}

// A slot out of place, or a method the host cannot call with its convention, fails here.
TEST(NativeApiTest, HostReachesEveryMethodThroughItsSlot)
{
    RecordingComponent component;
    // Each probe ends in its own 16 bits, so the recorded text shows which pointer arrived: 0x1234
    // is 4660, 0x2345 is 9029, 0x3456 is 13398 and 0x4567 is 17767.
    void* const probe = at(&component, 0x1234);
    auto* pointer_probe = static_cast<tVariant*>(at(&component, 0x2345));
    auto* name_probe = static_cast<WCHAR_T*>(at(&component, 0x3456));
    auto* out_probe = static_cast<WCHAR_T**>(at(&component, 0x4567));

    struct Case {
        // Index of the base subobject, from 0 for the start of the component to 3 for the last
        // base.
        int base;
        // Counted from the first method after the destructor entries, separately for each base.
        int slot;
        std::function<bool(void*)> call;  // true when the answer came back
        std::string expected;
    };
    const Case cases[] = {
        {0, 0, [&](void* s) { return host_call<bool>(s, 0, probe); }, "Init(4660)"},
        {0, 1, [&](void* s) { return host_call<bool>(s, 1, probe); }, "setMemManager(4660)"},
        {0, 2, [&](void* s) { return host_call<long>(s, 2) == 2000; }, "GetInfo()"},
        {0, 3, [&](void* s) { host_call<void>(s, 3); return true; }, "Done()"},
        {1, 0, [&](void* s) { return host_call<bool>(s, 0, out_probe); }, "RegisterExtensionAs(17767)"},
        {1, 1, [&](void* s) { return host_call<long>(s, 1) == 11; }, "GetNProps()"},
        {1, 2, [&](void* s) { return host_call<long>(s, 2, name_probe) == 12; }, "FindProp(13398)"},
        {1, 3, [&](void* s) { return host_call<const WCHAR_T*>(s, 3, 7L, 1L) == component.text; },
         "GetPropName(7,1)"},
        {1, 4, [&](void* s) { return host_call<bool>(s, 4, 8L, pointer_probe); }, "GetPropVal(8,9029)"},
        {1, 5, [&](void* s) { return host_call<bool>(s, 5, 9L, pointer_probe); }, "SetPropVal(9,9029)"},
        {1, 6, [&](void* s) { return host_call<bool>(s, 6, 10L); }, "IsPropReadable(10)"},
        {1, 7, [&](void* s) { return host_call<bool>(s, 7, 11L); }, "IsPropWritable(11)"},
        {1, 8, [&](void* s) { return host_call<long>(s, 8) == 13; }, "GetNMethods()"},
        {1, 9, [&](void* s) { return host_call<long>(s, 9, name_probe) == 14; }, "FindMethod(13398)"},
        {1, 10, [&](void* s) { return host_call<const WCHAR_T*>(s, 10, 4L, 2L) == component.text; },
         "GetMethodName(4,2)"},
        {1, 11, [&](void* s) { return host_call<long>(s, 11, 6L) == 15; }, "GetNParams(6)"},
        {1, 12, [&](void* s) { return host_call<bool>(s, 12, 3L, 2L, pointer_probe); },
         "GetParamDefValue(3,2,9029)"},
        {1, 13, [&](void* s) { return host_call<bool>(s, 13, 9L); }, "HasRetVal(9)"},
        {1, 14, [&](void* s) { return host_call<bool>(s, 14, 5L, pointer_probe, 3L); },
         "CallAsProc(5,9029,3)"},
        {1, 15, [&](void* s) { return host_call<bool>(s, 15, 6L, pointer_probe, pointer_probe, 4L); },
         "CallAsFunc(6,9029,9029,4)"},
        {2, 0, [&](void* s) { host_call<void>(s, 0, name_probe); return true; }, "SetLocale(13398)"},
        {3, 0, [&](void* s) { host_call<void>(s, 0, name_probe); return true; },
         "SetUserInterfaceLanguageCode(13398)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // Otherwise a call that reached no recording method could pass on the text of the case
        // before it.
        component.last.clear();
        // Base 2, for instance, lies 16 bytes into the component where pointers have 8 bytes.
        void* subobject = reinterpret_cast<char*>(&component) + static_cast<std::size_t>(c.base) * kPointer;
        EXPECT_TRUE(c.call(subobject));
        EXPECT_EQ(component.last, c.expected);
    }
}

// The memory manager's two operations follow the destructor slots.
TEST(NativeApiTest, MemoryManagerSlotsFollowTheDestructor)
{
    class Manager final : public IMemoryManager {
    public:
#if defined(_WIN32)
        // On Windows the interface declares the destructor's entry as an ordinary virtual method,
        // so a concrete manager has to supply it. Returning the object without freeing suits a
        // local variable.
        void* ADDIN_DESTRUCTOR_API scalar_deleting_destructor(unsigned int) override { return this; }
#endif
        // Hands out the address of a member instead of real memory, which lets the test recognise
        // the block by comparing pointers.
        bool ADDIN_API AllocMemory(void** block, unsigned long bytes) override
        {
            *block = &storage;
            requested = bytes;
            return true;
        }
        // Takes the address of the caller's pointer and notes the block it points to; the pointer
        // itself is left as it was.
        void ADDIN_API FreeMemory(void** block) override { released = *block; }
        unsigned long requested = 0;
        void* released = nullptr;
        long storage = 0;
    };
    Manager manager;
    void* block = nullptr;
    // The second argument is an unsigned long, so its width follows the platform in the same way
    // as the method's parameter.
    EXPECT_TRUE(host_call<bool>(&manager, 0, &block, 24ul));
    EXPECT_EQ(block, &manager.storage);
    EXPECT_EQ(manager.requested, 24ul);
    host_call<void>(&manager, 1, &block);
    EXPECT_EQ(manager.released, &manager.storage);
}

#if defined(_WIN32)
// MSVC calls the slot as __thiscall: the object in ECX, the flags on the stack, popped by the
// callee. __fastcall with an unused second argument (EDX) is the same call.
void* call_destructor_slot(void* subobject, unsigned int flags)
{
    // Slot 0 is taken directly, without the offset that host_call() adds for ordinary methods.
    void* raw = slot_of(subobject, 0);
#if defined(__i386__)
    using DestructorSlot = void*(__attribute__((fastcall))*)(void*, int, unsigned int);
    DestructorSlot function = nullptr;
    std::memcpy(&function, &raw, sizeof function);
    // The zero fills the register that __thiscall leaves unused, so the flags go on the stack
    // where the callee expects them.
    return function(subobject, 0, flags);
#else
    using DestructorSlot = void* (*)(void*, unsigned int);
    DestructorSlot function = nullptr;
    std::memcpy(&function, &raw, sizeof function);
    return function(subobject, flags);
#endif
}

// MSVC's scalar deleting destructor, reached through each base's table: bit 0 frees the
// object, without it the object is only destroyed.
TEST(NativeApiTest, DestructorSlotBehavesAsMsvcs)
{
    // Each base has its own table, and its destructor entry has to return to the start of the
    // object first. Freeing the address of a later base would pass the allocator a pointer into
    // the middle of a block.
    for (int base = 0; base < 4; ++base) {
        SCOPED_TRACE(base);
        RecordingComponent::destroyed = 0;
        RecordingComponent::freed = 0;
        auto* heap = new RecordingComponent;
        // With bit 0 set, one call both runs the destructor and gives the heap block back, so no
        // delete follows.
        call_destructor_slot(reinterpret_cast<char*>(heap) + static_cast<std::size_t>(base) * kPointer, 1);
        EXPECT_EQ(RecordingComponent::destroyed, 1);
        EXPECT_EQ(RecordingComponent::freed, 1);

        // The second object lives in local storage, which must not reach operator delete. With
        // flags 0 the destroyed count rises to 2 while the freed count stays at 1.
        alignas(RecordingComponent) unsigned char storage[sizeof(RecordingComponent)];
        auto* placed = new (storage) RecordingComponent;
        call_destructor_slot(reinterpret_cast<char*>(placed) + static_cast<std::size_t>(base) * kPointer, 0);
        EXPECT_EQ(RecordingComponent::destroyed, 2);
        EXPECT_EQ(RecordingComponent::freed, 1);
    }
}
#else
// Itanium: slot 0 destroys, slot 1 destroys and frees.
TEST(NativeApiTest, DestructorSlotsAreItaniums)
{
    using Destructor = void (*)(void*);
    // Repeated for each base, because an entry reached through a later table has to adjust the
    // pointer before it destroys or frees the object.
    for (int base = 0; base < 4; ++base) {
        SCOPED_TRACE(base);
        // The counters are shared by the rounds, so each starts from zero and expects one
        // destruction for the heap object and a second for the local one.
        RecordingComponent::destroyed = 0;
        RecordingComponent::freed = 0;
        auto* heap = new RecordingComponent;
        void* subobject = reinterpret_cast<char*>(heap) + static_cast<std::size_t>(base) * kPointer;
        // The deleting entry ends the heap object's life and releases its block, so the pointer is
        // dead after the call.
        void* raw = slot_of(subobject, 1);
        Destructor deleting = nullptr;
        std::memcpy(&deleting, &raw, sizeof deleting);
        deleting(subobject);
        EXPECT_EQ(RecordingComponent::destroyed, 1);
        EXPECT_EQ(RecordingComponent::freed, 1);

        // Aligned local storage stands in for memory owned by someone else: the complete-object
        // destructor may run on it, but it must not be freed.
        alignas(RecordingComponent) unsigned char storage[sizeof(RecordingComponent)];
        auto* placed = new (storage) RecordingComponent;
        subobject = reinterpret_cast<char*>(placed) + static_cast<std::size_t>(base) * kPointer;
        raw = slot_of(subobject, 0);
        Destructor complete = nullptr;
        std::memcpy(&complete, &raw, sizeof complete);
        // Only the destroyed count moves here, from 1 to 2.
        complete(subobject);
        EXPECT_EQ(RecordingComponent::destroyed, 2);
        EXPECT_EQ(RecordingComponent::freed, 1);
    }
}
#endif

}  // namespace
