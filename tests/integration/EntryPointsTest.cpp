// The five exports and the object's own interface methods, called as the host calls them.
#include "integration/DriverHost.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zentravik::testing::HostObject;
using zentravik::testing::loaded_driver;

// Levels 1 to 3 come back unchanged and every other level in the table comes back as 1, so 0, 4
// and -1 all expect 1.
TEST(EntryPoints, ClassNamesAttachTypeAndCapabilities)
{
    const NativeLibrary& library = loaded_driver();
    // A fatal check, so the test stops here when the export was not resolved instead of going on
    // to call it.
    ASSERT_NE(library.get_class_names, nullptr);
    EXPECT_EQ(std::u16string(native_get_class_names(&library)), u"CAddInNative");
    EXPECT_EQ(native_get_attach_type(&library), 3);

    struct Case {
        int level;
        int expected;
    };
    const Case cases[] = {{1, 1}, {2, 2}, {3, 3}, {0, 1}, {4, 1}, {-1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        EXPECT_EQ(native_set_platform_capabilities(&library, c.level), c.expected);
    }
}

// A name is accepted when it begins with the whole class name, compared case-sensitively, and a
// null name is accepted too. "CAddInNativeExtra" therefore creates an object, while "CAddInNativ",
// one letter short, does not.
TEST(EntryPoints, GetClassObjectAcceptsTheClassNameAsAPrefix)
{
    const NativeLibrary& library = loaded_driver();
    ASSERT_NE(library.get_class_object, nullptr);
    struct Case {
        const char16_t* name;
        bool creates;
    };
    const Case cases[] = {
        {nullptr, true},
        {u"CAddInNative", true},
        {u"CAddInNativeExtra", true},
        {u"CAddInNativ", false},
        {u"caddinnative", false},
        {u"", false},
        {u"Other", false},
    };
    for (const Case& c : cases) {
        // The trace narrows the name unit by unit, which is enough because every name in the table
        // is ASCII. The null row needs its own branch, since building a std::u16string from a null
        // pointer is undefined.
        SCOPED_TRACE(c.name ? std::string(c.name, c.name + std::u16string(c.name).size()) : "null");
        void* object = nullptr;
        const long result = native_get_class_object(&library, c.name, &object);
        // The return value and the slot must agree: a nonzero result comes with an object, and a
        // zero result leaves the slot null.
        EXPECT_EQ(result != 0, c.creates);
        EXPECT_EQ(object != nullptr, c.creates);
        if (object != nullptr) {
            EXPECT_EQ(native_destroy_object(&library, &object), 0);
        }
        // Holds on both paths: a refused name never filled the slot, and a successful destroy has
        // to null it.
        EXPECT_EQ(object, nullptr);
    }
}

TEST(EntryPoints, ObjectSlotsAreNeitherOverwrittenNorDestroyedTwice)
{
    const NativeLibrary& library = loaded_driver();
    ASSERT_NE(library.get_class_object, nullptr);
    void* object = nullptr;
    ASSERT_NE(native_get_class_object(&library, u"CAddInNative", &object), 0);
    void* const first = object;
    // The slot still holds the first object, so creation is refused with 0. Overwriting the
    // pointer would lose the only handle to that object.
    EXPECT_EQ(native_get_class_object(&library, u"CAddInNative", &object), 0);
    EXPECT_EQ(object, first);

    // A null slot address and an already emptied slot both give -1. The second case is detectable
    // only because the first destroy resets the slot to null; a stale pointer there would lead to
    // a double free.
    EXPECT_EQ(native_destroy_object(&library, nullptr), -1);
    EXPECT_EQ(native_destroy_object(&library, &object), 0);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(native_destroy_object(&library, &object), -1);
}

TEST(EntryPoints, ObjectCanBeDeletedThroughItsDestructorSlot)
{
    const NativeLibrary& library = loaded_driver();
    ASSERT_NE(library.get_class_object, nullptr);
    void* object = nullptr;
    ASSERT_NE(native_get_class_object(&library, nullptr, &object), 0);
    // Under the sanitizers a wrong slot or a partial delete shows as a fault or a leak.
    native_delete_through_vtable(object);
}

// The object publishes no properties, so every property number is out of range, 0 included.
TEST(AddInObject, InitInfoAndProperties)
{
    HostObject host;
    void* object = host.object();
    ASSERT_NE(object, nullptr);
    // The pointer is an arbitrary non-null value, so this passes only as long as initialization
    // does not dereference it.
    EXPECT_TRUE(native_init(object, reinterpret_cast<void*>(0x1234)));
    EXPECT_EQ(native_get_info(object), 2000);
    EXPECT_EQ(native_get_n_props(object), 0);
    EXPECT_EQ(native_find_prop(object, u"Anything"), -1);
    NativeVariant value;
    // A known value that the failing property calls below must leave as it is; type and number are
    // compared again after the loop.
    native_variant_set_i4(&value, 7);
    for (long prop : {0L, 1L, -1L}) {
        SCOPED_TRACE(prop);
        EXPECT_EQ(native_get_prop_name(object, prop, 0), nullptr);
        EXPECT_FALSE(native_get_prop_val(object, prop, &value));
        EXPECT_FALSE(native_set_prop_val(object, prop, &value));
        EXPECT_FALSE(native_is_prop_readable(object, prop));
        EXPECT_FALSE(native_is_prop_writable(object, prop));
    }
    EXPECT_EQ(native_variant_type(&value), NATIVE_VT_I4);
    EXPECT_EQ(native_variant_ui4(&value), 7u);
}

TEST(AddInObject, RegistersItsExtensionNameInAHostBlock)
{
    HostObject host;
    NativeChar* name = nullptr;
    ASSERT_TRUE(native_register_extension_as(host.object(), &name));
    ASSERT_NE(name, nullptr);
    // The name has 24 characters, so with the terminator it takes 25 units of 2 bytes, which is 50
    // bytes. The terminator sits at index 24.
    EXPECT_EQ(native_memory_block_size(&host.memory(), name), 50u);
    EXPECT_EQ(name[24], 0);
    EXPECT_EQ(host.take(name), u"ZentravikEquipmentNative");

    EXPECT_FALSE(native_register_extension_as(host.object(), nullptr));
    // With the grant at 0 the driver gets no block. The pointer is reset first, because a leftover
    // from the successful call would hide whether the failed one wrote to it.
    host.memory().grant = 0;
    name = nullptr;
    EXPECT_FALSE(native_register_extension_as(host.object(), &name));
    EXPECT_EQ(name, nullptr);
}

TEST(AddInObject, WithoutMemoryManagerNothingIsHandedOver)
{
    // The second argument leaves the object without a memory manager. Both methods that hand over
    // a text must then fail, and setting a null manager is refused as well.
    HostObject host(loaded_driver(), false);
    NativeChar* name = nullptr;
    EXPECT_FALSE(native_register_extension_as(host.object(), &name));
    EXPECT_EQ(native_get_method_name(host.object(), 0, 0), nullptr);
    EXPECT_FALSE(native_set_mem_manager(host.object(), nullptr));
    EXPECT_EQ(host.memory().allocations, 0u);
}

// One expected row: the method's number, its name in each language, its parameter count and
// whether it returns a value.
struct MethodRowCase {
    long number;
    const char16_t* english;
    const char16_t* russian;
    long parameters;
    bool returns_value;
};

// The numbers run from 0 to 12 without gaps, matching the count of 13 that the object reports.
// DoAdditionalAction is the only row without a return value.
const MethodRowCase kMethodRows[] = {
    {0, u"GetInterfaceRevision", u"ПолучитьРевизиюИнтерфейса", 0, true},
    {1, u"GetDescription", u"ПолучитьОписание", 1, true},
    {2, u"GetLastError", u"ПолучитьОшибку", 1, true},
    {3, u"EquipmentParameters", u"ПараметрыОборудования", 2, true},
    {4, u"ConnectEquipment", u"ПодключитьОборудование", 3, true},
    {5, u"DisconnectEquipment", u"ОтключитьОборудование", 1, true},
    {6, u"EquipmentTest", u"ТестированиеОборудования", 4, true},
    {7, u"SetApplicationInformation", u"УстановитьИнформациюПриложения", 1, true},
    {8, u"GetAdditionalActions", u"ПолучитьДополнительныеДействия", 1, true},
    {9, u"DoAdditionalAction", u"ВыполнитьДополнительноеДействие", 1, false},
    {10, u"UploadTable", u"ВыгрузитьТаблицу", 3, true},
    {11, u"DownloadTable", u"ЗагрузитьТаблицу", 2, true},
    {12, u"ClearTable", u"ОчиститьТаблицу", 1, true},
};

TEST(AddInObject, MethodTableInBothLanguages)
{
    HostObject host;
    void* object = host.object();
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(native_get_n_methods(object), 13);
    for (const MethodRowCase& row : kMethodRows) {
        SCOPED_TRACE(row.number);
        EXPECT_EQ(native_find_method(object, row.english), row.number);
        EXPECT_EQ(native_find_method(object, row.russian), row.number);
        EXPECT_EQ(host.take(native_get_method_name(object, row.number, 0)), row.english);
        EXPECT_EQ(host.take(native_get_method_name(object, row.number, 1)), row.russian);
        // Language 0 selects the English name and 1 the Russian one; 2 is neither and falls back
        // to English.
        EXPECT_EQ(host.take(native_get_method_name(object, row.number, 2)), row.english);
        EXPECT_EQ(native_get_n_params(object, row.number), row.parameters);
        EXPECT_EQ(native_has_ret_val(object, row.number), row.returns_value);
    }
}

TEST(AddInObject, MethodLookupByPrefixRuleAndOutOfRangeNumbers)
{
    HostObject host;
    void* object = host.object();
    ASSERT_NE(object, nullptr);
    struct Case {
        const char16_t* name;
        long expected;
    };
    // The given text must start with a complete method name in the same case.
    // "GetLastErrorAndMore" starts with GetLastError and finds 2, whereas "Upload" stops short of
    // UploadTable and finds nothing.
    const Case cases[] = {
        {u"GetLastErrorAndMore", 2},
        {u"ВыгрузитьТаблицуЕщё", 10},
        {u"uploadtable", -1},
        {u"Upload", -1},
        {u"ВыгрузитьТаблиц", -1},
        {u"", -1},
        {nullptr, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(native_find_method(object, c.name), c.expected);
    }

    NativeVariant value;
    native_variant_clear(&value);
    // 13 is the first number past the table, so it catches an off-by-one in the range check; -1
    // catches a check of the upper end alone.
    for (long method : {13L, -1L, 1000L}) {
        SCOPED_TRACE(method);
        EXPECT_EQ(native_get_method_name(object, method, 0), nullptr);
        EXPECT_EQ(native_get_n_params(object, method), 0);
        EXPECT_FALSE(native_has_ret_val(object, method));
        EXPECT_FALSE(native_get_param_def_value(object, method, 0, &value));
    }
    // Method 4 exists and takes three parameters, yet has no default value for the first, so the
    // variant stays empty as it does for unknown numbers.
    EXPECT_FALSE(native_get_param_def_value(object, 4, 0, &value));
    EXPECT_EQ(native_variant_type(&value), NATIVE_VT_EMPTY);

    // A valid method number also yields null when no memory is granted, so null alone does not
    // tell a caller that the number is out of range.
    host.memory().grant = 0;
    EXPECT_EQ(native_get_method_name(object, 4, 1), nullptr);
}

TEST(AddInObject, ObjectsShareTheDriversStateWhichOutlivesThem)
{
    // This object exists before the other is created and never makes the failing call itself. The
    // error it reads, and the English text set through the other object, can only come from state
    // that both share.
    HostObject second;
    {
        HostObject first;
        first.set_language(u"en");
        zentravik::testing::Arguments unreadable(3);
        // Connecting expects its XML at index 2. A number there cannot be read as text, which
        // records error 18.
        unreadable.number(2, 7);
        ASSERT_TRUE(call_function(first, zentravik::testing::kConnect, unreadable).called);
    }
    const auto error = zentravik::testing::last_error(second);
    EXPECT_EQ(error.code, 18u);
    EXPECT_EQ(error.text, u"Failed to read connection parameters XML");
}

}  // namespace
