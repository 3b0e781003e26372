/* The host side of the add-in interface, written from the binary rules alone (see
 * NativeHost.h). Valid C and C++: Linux compiles it as C, the Windows builds as C++ for the
 * MSVC ABI without any headers. */
#include "support/NativeHost.h"

#if defined(_WIN32)
/* Only what the host needs from the system and the C run time, declared here so that the MSVC
 * build needs no headers at all. */
typedef __SIZE_TYPE__ size_t;
extern "C" {
/* The system functions are __stdcall while the C run time below uses the default convention; on
   32-bit x86 a mismatch would leave the stack unbalanced after the call. */
__declspec(dllimport) void* __stdcall LoadLibraryA(const char* path);
__declspec(dllimport) void* __stdcall GetProcAddress(void* module, const char* name);
__declspec(dllimport) int __stdcall FreeLibrary(void* module);
void* malloc(size_t bytes);
void* realloc(void* block, size_t bytes);
void free(void* block);
void* memset(void* destination, int value, size_t bytes);
void* memcpy(void* destination, const void* source, size_t bytes);
}
#define NATIVE_CALL __stdcall
/* MSVC: one slot per virtual destructor, the scalar deleting destructor (__thiscall). */
#define NATIVE_DESTRUCTOR_SLOTS 1
#else
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>
#define NATIVE_CALL
/* Itanium: the complete-object destructor, then the deleting destructor. */
#define NATIVE_DESTRUCTOR_SLOTS 2
#endif

/* A false condition declares an array type of size -1, which does not compile. This works in C and
   in C++ without a header. */
#define NATIVE_STATIC_ASSERT(condition, name) typedef char name[(condition) ? 1 : -1]
NATIVE_STATIC_ASSERT(sizeof(NativeVariant) == NATIVE_VARIANT_SIZE, native_variant_has_host_size);
NATIVE_STATIC_ASSERT(sizeof(NativeChar) == 2, native_char_is_16_bits);

/* ---- variants ---------------------------------------------------------------------------- */

/* The value union starts the variant; the element count and the type code close it. */
#define NATIVE_VT_OFFSET (NATIVE_VARIANT_SIZE - 4)
/* The element count follows the pointer directly: at byte 8 in a 64-bit build, at byte 4 in a
   32-bit one. */
#define NATIVE_LENGTH_OFFSET (sizeof(void*))

void native_variant_clear(NativeVariant* variant)
{
    memset(variant->bytes, 0, sizeof variant->bytes);
}

unsigned short native_variant_type(const NativeVariant* variant)
{
    unsigned short type;
    /* Fields are copied with memcpy, here and in the other accessors, because the variant is a
       plain byte array: reading through a cast pointer would break the aliasing and alignment
       rules. */
    memcpy(&type, variant->bytes + NATIVE_VT_OFFSET, sizeof type);
    return type;
}

void native_variant_set_type(NativeVariant* variant, unsigned short type)
{
    memcpy(variant->bytes + NATIVE_VT_OFFSET, &type, sizeof type);
}

/* Stores the pointer, not the characters, so the caller's buffer must outlive each use of the
   variant. */
static void set_pointer_and_length(NativeVariant* variant, const void* pointer, unsigned length,
                                   unsigned short type)
{
    /* Clearing comes first, so no bytes of an earlier value stay behind in the fields that are not
       written. */
    native_variant_clear(variant);
    memcpy(variant->bytes, &pointer, sizeof pointer);
    memcpy(variant->bytes + NATIVE_LENGTH_OFFSET, &length, sizeof length);
    native_variant_set_type(variant, type);
}

/* The length counts 16-bit units, not bytes, and whether it includes a terminator is up to the
   caller. */
void native_variant_set_wstring(NativeVariant* variant, const NativeChar* units, unsigned length)
{
    set_pointer_and_length(variant, units, length, NATIVE_VT_PWSTR);
}

void native_variant_set_string(NativeVariant* variant, const char* bytes, unsigned length)
{
    set_pointer_and_length(variant, bytes, length, NATIVE_VT_PSTR);
}

void native_variant_set_i4(NativeVariant* variant, int value)
{
    native_variant_clear(variant);
    memcpy(variant->bytes, &value, sizeof value);
    native_variant_set_type(variant, NATIVE_VT_I4);
}

/* Like the other getters, it reads the bytes without looking at the type code, so callers check
   native_variant_type first. The block still belongs to whoever allocated it. */
const NativeChar* native_variant_wstring(const NativeVariant* variant)
{
    const NativeChar* units;
    memcpy(&units, variant->bytes, sizeof units);
    return units;
}

unsigned native_variant_wstring_length(const NativeVariant* variant)
{
    unsigned length;
    memcpy(&length, variant->bytes + NATIVE_LENGTH_OFFSET, sizeof length);
    return length;
}

NativeBool native_variant_bool(const NativeVariant* variant)
{
    return variant->bytes[0] != 0;
}

unsigned native_variant_ui4(const NativeVariant* variant)
{
    unsigned value;
    memcpy(&value, variant->bytes, sizeof value);
    return value;
}

unsigned char native_variant_ui1(const NativeVariant* variant)
{
    return variant->bytes[0];
}

/* ---- memory manager ---------------------------------------------------------------------- */

typedef struct MemoryManagerVtable {
#if NATIVE_DESTRUCTOR_SLOTS == 2
    void (*destroy_complete)(NativeMemoryManager* self);
    void (*destroy_deleting)(NativeMemoryManager* self);
#else
    void* (__thiscall* scalar_deleting_destructor)(NativeMemoryManager* self, unsigned flags);
#endif
    /* The order of these entries is the binary contract: the driver calls the manager as a C++
       object and finds each function by its position after the destructor slots. */
    NativeBool (NATIVE_CALL* alloc_memory)(NativeMemoryManager* self, void** block, NativeSize bytes);
    void (NATIVE_CALL* free_memory)(NativeMemoryManager* self, void** block);
} MemoryManagerVtable;

/* The driver never owns the manager; a call of its destructor is counted as a bad free. */
#if NATIVE_DESTRUCTOR_SLOTS == 2
static void manager_destroy(NativeMemoryManager* self)
{
    /* Only counts: the manager's storage belongs to the test, so nothing is freed here. */
    ++self->bad_frees;
}
#else
static void* __thiscall manager_scalar_deleting_destructor(NativeMemoryManager* self, unsigned flags)
{
    (void)flags;
    ++self->bad_frees;
    return self;
}
#endif

/* Compares addresses without reading through them, so a block already freed or never handed out
   can be looked up as well. Gives -1 when there is no match. */
static long find_block(const NativeMemoryManager* manager, const void* block)
{
    unsigned long i;
    for (i = 0; i < manager->live_count; ++i) {
        if (manager->live[i].address == block) {
            return (long)i;
        }
    }
    return -1;
}

static NativeBool NATIVE_CALL manager_alloc_memory(NativeMemoryManager* self, void** block,
                                                   NativeSize bytes)
{
    void* address;
    /* A grant of 0 refuses each request, a positive one is the number of allocations still to
       succeed, and a negative one sets no limit. With a grant of 2, two allocations succeed and
       the third answers false. */
    if (block == 0 || self->grant == 0) {
        return 0;
    }
    /* Room in the table is made before the block is allocated, so a failure here leaves no
       untracked block behind. */
    if (self->live_count == self->live_capacity) {
        /* The capacity runs 16, 32, 64 and so on. */
        unsigned long capacity = self->live_capacity ? self->live_capacity * 2 : 16;
        /* The result goes into a separate variable because a failed realloc leaves the old table
           valid, and self->live must go on pointing to it. */
        NativeBlock* grown = (NativeBlock*)realloc(self->live, capacity * sizeof(NativeBlock));
        if (grown == 0) {
            return 0;
        }
        self->live = grown;
        self->live_capacity = capacity;
    }
    /* Never a zero-byte block: every block must be distinct to be tracked. */
    address = malloc(bytes ? bytes : 1);
    if (address == 0) {
        return 0;
    }
    /* Filled so that a driver relying on zeroed memory shows up. */
    memset(address, 0xA5, bytes);
    self->live[self->live_count].address = address;
    self->live[self->live_count].size = bytes;
    ++self->live_count;
    ++self->allocations;
    /* Only a successful allocation uses up the grant, and a negative grant stays as it is. */
    if (self->grant > 0) {
        --self->grant;
    }
    *block = address;
    return 1;
}

/* The one way a single block leaves the table. An unknown address is counted as a bad free and
   never reaches free(), so a double free shows up in the counter instead of damaging the heap. */
static NativeBool release_block(NativeMemoryManager* manager, void* block)
{
    long index = find_block(manager, block);
    if (index < 0) {
        ++manager->bad_frees;
        return 0;
    }
    free(block);
    /* The last entry fills the gap: with A, B, C live, freeing A leaves C, B. The table therefore
       keeps no order, and an index is valid only until the next release. */
    manager->live[index] = manager->live[manager->live_count - 1];
    --manager->live_count;
    ++manager->frees;
    return 1;
}

/* Called by the driver. A null block is ignored and not counted, unlike in native_memory_free,
   where null is an unknown address and counts as a bad free. */
static void NATIVE_CALL manager_free_memory(NativeMemoryManager* self, void** block)
{
    if (block == 0 || *block == 0) {
        return;
    }
    /* The driver's pointer is cleared only after a real release; after a bad free it keeps its
       value. */
    if (release_block(self, *block)) {
        *block = 0;
    }
}

static const MemoryManagerVtable kManagerVtable = {
#if NATIVE_DESTRUCTOR_SLOTS == 2
    manager_destroy,
    manager_destroy,
#else
    manager_scalar_deleting_destructor,
#endif
    manager_alloc_memory,
    manager_free_memory,
};

/* Has to run before the manager is passed to native_set_mem_manager, since the driver calls
   through the vtable pointer set here. */
void native_memory_manager_init(NativeMemoryManager* manager)
{
    memset(manager, 0, sizeof *manager);
    manager->vtable = &kManagerVtable;
    /* Starts without a limit on allocations. */
    manager->grant = -1;
}

/* Frees what the driver left behind without counting it in frees. The counters and the vtable
   stay, so they can still be read; a test that looks for leaks reads live_count before this call. */
void native_memory_manager_release(NativeMemoryManager* manager)
{
    unsigned long i;
    for (i = 0; i < manager->live_count; ++i) {
        free(manager->live[i].address);
    }
    free(manager->live);
    manager->live = 0;
    manager->live_count = 0;
    manager->live_capacity = 0;
}

void native_memory_free(NativeMemoryManager* manager, void* block)
{
    release_block(manager, block);
}

NativeBool native_memory_is_live(const NativeMemoryManager* manager, const void* block)
{
    return find_block(manager, block) >= 0;
}

/* The size as requested: a zero-byte request gives 0 although one byte was allocated, and so does
   an unknown address. native_memory_is_live tells the two apart. */
NativeSize native_memory_block_size(const NativeMemoryManager* manager, const void* block)
{
    long index = find_block(manager, block);
    return index < 0 ? 0 : manager->live[index].size;
}

/* ---- library and entry points ------------------------------------------------------------ */

static void* open_library(const char* path)
{
#if defined(_WIN32)
    return LoadLibraryA(path);
#else
    /* RTLD_NOW resolves the library's function references at once, so an unresolved one fails the
       load instead of a later call. RTLD_LOCAL keeps its symbols from being used by libraries
       loaded later. */
    return dlopen(path, RTLD_NOW | RTLD_LOCAL);
#endif
}

static void* find_symbol(void* handle, const char* name)
{
#if defined(_WIN32)
    return GetProcAddress(handle, name);
#else
    return dlsym(handle, name);
#endif
}

static void close_library(void* handle)
{
#if defined(_WIN32)
    FreeLibrary(handle);
#else
    dlclose(handle);
#endif
}

/* The one place an object address becomes a function address, as dlsym's users must do. */
#define NATIVE_SYMBOL(handle, name, target)                                                     \
    do {                                                                                        \
        void* address_ = find_symbol(handle, name);                                             \
        memcpy(&(target), &address_, sizeof(target));                                           \
    } while (0)

/* Answers true only with all five entry points found. On failure the structure is all zero, so
   unloading it again does nothing. */
NativeBool native_library_load(NativeLibrary* library, const char* path)
{
    memset(library, 0, sizeof *library);
    library->handle = open_library(path);
    if (library->handle == 0) {
        return 0;
    }
    NATIVE_SYMBOL(library->handle, "GetClassObject", library->get_class_object);
    NATIVE_SYMBOL(library->handle, "DestroyObject", library->destroy_object);
    NATIVE_SYMBOL(library->handle, "GetClassNames", library->get_class_names);
    NATIVE_SYMBOL(library->handle, "GetAttachType", library->get_attach_type);
    NATIVE_SYMBOL(library->handle, "SetPlatformCapabilities", library->set_platform_capabilities);
    /* A missing export gives a null address, so one check after the lookups covers all five. */
    if (library->get_class_object == 0 || library->destroy_object == 0 ||
        library->get_class_names == 0 || library->get_attach_type == 0 ||
        library->set_platform_capabilities == 0) {
        native_library_unload(library);
        return 0;
    }
    return 1;
}

/* Objects of the library must be destroyed first: their code and vtables go away with it. Clearing
   the structure makes a second unload harmless. */
void native_library_unload(NativeLibrary* library)
{
    if (library->handle != 0) {
        close_library(library->handle);
    }
    memset(library, 0, sizeof *library);
}

/* The library must have been loaded successfully; this and the four wrappers below call through
   its pointers without a check. */
long native_get_class_object(const NativeLibrary* library, const NativeChar* name, void** object)
{
    return library->get_class_object(name, object);
}

long native_destroy_object(const NativeLibrary* library, void** object)
{
    return library->destroy_object(object);
}

const NativeChar* native_get_class_names(const NativeLibrary* library)
{
    return library->get_class_names();
}

int native_get_attach_type(const NativeLibrary* library)
{
    return library->get_attach_type();
}

int native_set_platform_capabilities(const NativeLibrary* library, int level)
{
    return library->set_platform_capabilities(level);
}

/* ---- interface slots --------------------------------------------------------------------- */

/* The object is IComponentBase: four data-less bases, each starting with its vtable pointer. */
enum { BASE_INIT_DONE = 0, BASE_LANGUAGE_EXTENDER = 1, BASE_LOCALE = 2, BASE_USER_LANGUAGE = 3 };

/* A neutral function type to carry an address out of a vtable; it must be cast to the slot's real
   signature before the call. */
typedef void (NATIVE_CALL* AnySlot)(void);

static void* base_of(void* object, int base)
{
    /* Base 2 lies 16 bytes into the object with 8-byte pointers. This holds because each base
       consists of its vtable pointer alone. */
    return (char*)object + base * (int)sizeof(void*);
}

/* The function in the given slot after the destructor slots of the base's vtable. */
static AnySlot slot(void* object, int base, int index)
{
    AnySlot const* vtable;
    memcpy(&vtable, base_of(object, base), sizeof vtable);
    /* Index 3 in the first base is vtable[5] with two destructor slots and vtable[4] with one. */
    return vtable[NATIVE_DESTRUCTOR_SLOTS + index];
}

/* Each signature takes the object explicitly as its first argument, which is how a C++ member
   function receives it under these calling conventions. A type that differs from the driver's
   declaration would pass the arguments wrongly without any message from the compiler. */
typedef NativeBool (NATIVE_CALL* BoolOfPointer)(void* self, void* pointer);
typedef long (NATIVE_CALL* LongOfNothing)(void* self);
typedef void (NATIVE_CALL* VoidOfNothing)(void* self);
typedef NativeBool (NATIVE_CALL* BoolOfNames)(void* self, NativeChar** name);
typedef long (NATIVE_CALL* LongOfName)(void* self, const NativeChar* name);
typedef const NativeChar* (NATIVE_CALL* NameOfIndex)(void* self, long index, long alias);
typedef NativeBool (NATIVE_CALL* BoolOfIndexVariant)(void* self, long index, NativeVariant* value);
typedef NativeBool (NATIVE_CALL* BoolOfIndex)(void* self, long index);
typedef long (NATIVE_CALL* LongOfIndex)(void* self, long index);
typedef NativeBool (NATIVE_CALL* BoolOfDefValue)(void* self, long method, long param,
                                                 NativeVariant* value);
typedef NativeBool (NATIVE_CALL* BoolOfProc)(void* self, long method, NativeVariant* params,
                                             long count);
typedef NativeBool (NATIVE_CALL* BoolOfFunc)(void* self, long method, NativeVariant* ret,
                                             NativeVariant* params, long count);
typedef void (NATIVE_CALL* VoidOfName)(void* self, const NativeChar* name);

/* IInitDoneBase */
NativeBool native_init(void* object, void* connection)
{
    /* The function gets the address of the base whose vtable it came from, not of the whole
       object; the driver's override finds the rest of the object from there. The two base
       arguments of such a call must therefore agree. */
    return ((BoolOfPointer)slot(object, BASE_INIT_DONE, 0))(base_of(object, BASE_INIT_DONE), connection);
}

NativeBool native_set_mem_manager(void* object, NativeMemoryManager* manager)
{
    /* The driver keeps using the manager for the blocks it returns, so the manager has to stay in
       place as long as the object may call it. */
    return ((BoolOfPointer)slot(object, BASE_INIT_DONE, 1))(base_of(object, BASE_INIT_DONE), manager);
}

long native_get_info(void* object)
{
    return ((LongOfNothing)slot(object, BASE_INIT_DONE, 2))(base_of(object, BASE_INIT_DONE));
}

void native_done(void* object)
{
    ((VoidOfNothing)slot(object, BASE_INIT_DONE, 3))(base_of(object, BASE_INIT_DONE));
}

/* ILanguageExtenderBase */
#define LANGUAGE(index, type) ((type)slot(object, BASE_LANGUAGE_EXTENDER, index))
/* Relies on a parameter called object in the function that uses it, as LANGUAGE does. The indexes
   below follow the declaration order of the interface and must not be rearranged. */
#define LANGUAGE_SELF base_of(object, BASE_LANGUAGE_EXTENDER)

NativeBool native_register_extension_as(void* object, NativeChar** name)
{
    return LANGUAGE(0, BoolOfNames)(LANGUAGE_SELF, name);
}

long native_get_n_props(void* object)
{
    return LANGUAGE(1, LongOfNothing)(LANGUAGE_SELF);
}

long native_find_prop(void* object, const NativeChar* name)
{
    return LANGUAGE(2, LongOfName)(LANGUAGE_SELF, name);
}

const NativeChar* native_get_prop_name(void* object, long prop, long alias)
{
    return LANGUAGE(3, NameOfIndex)(LANGUAGE_SELF, prop, alias);
}

NativeBool native_get_prop_val(void* object, long prop, NativeVariant* value)
{
    /* A string in the value is a block from the memory manager; the test frees it with
       native_memory_free. */
    return LANGUAGE(4, BoolOfIndexVariant)(LANGUAGE_SELF, prop, value);
}

NativeBool native_set_prop_val(void* object, long prop, NativeVariant* value)
{
    return LANGUAGE(5, BoolOfIndexVariant)(LANGUAGE_SELF, prop, value);
}

NativeBool native_is_prop_readable(void* object, long prop)
{
    return LANGUAGE(6, BoolOfIndex)(LANGUAGE_SELF, prop);
}

NativeBool native_is_prop_writable(void* object, long prop)
{
    return LANGUAGE(7, BoolOfIndex)(LANGUAGE_SELF, prop);
}

long native_get_n_methods(void* object)
{
    return LANGUAGE(8, LongOfNothing)(LANGUAGE_SELF);
}

long native_find_method(void* object, const NativeChar* name)
{
    return LANGUAGE(9, LongOfName)(LANGUAGE_SELF, name);
}

const NativeChar* native_get_method_name(void* object, long method, long alias)
{
    return LANGUAGE(10, NameOfIndex)(LANGUAGE_SELF, method, alias);
}

long native_get_n_params(void* object, long method)
{
    return LANGUAGE(11, LongOfIndex)(LANGUAGE_SELF, method);
}

NativeBool native_get_param_def_value(void* object, long method, long param, NativeVariant* value)
{
    return LANGUAGE(12, BoolOfDefValue)(LANGUAGE_SELF, method, param, value);
}

NativeBool native_has_ret_val(void* object, long method)
{
    return LANGUAGE(13, BoolOfIndex)(LANGUAGE_SELF, method);
}

NativeBool native_call_as_proc(void* object, long method, NativeVariant* params, long count)
{
    return LANGUAGE(14, BoolOfProc)(LANGUAGE_SELF, method, params, count);
}

NativeBool native_call_as_func(void* object, long method, NativeVariant* ret, NativeVariant* params,
                               long count)
{
    /* The highest index of this interface: vtable[17] with two destructor slots, vtable[16] with
       one. */
    return LANGUAGE(15, BoolOfFunc)(LANGUAGE_SELF, method, ret, params, count);
}

/* LocaleBase, UserLanguageBase */
void native_set_locale(void* object, const NativeChar* locale)
{
    ((VoidOfName)slot(object, BASE_LOCALE, 0))(base_of(object, BASE_LOCALE), locale);
}

void native_set_user_interface_language_code(void* object, const NativeChar* code)
{
    ((VoidOfName)slot(object, BASE_USER_LANGUAGE, 0))(base_of(object, BASE_USER_LANGUAGE), code);
}

/* Destroys the object as a C++ delete expression would, by way of the first base, whose address is
   that of the object. The object must not be used afterwards, nor passed to native_destroy_object. */
void native_delete_through_vtable(void* object)
{
    AnySlot const* vtable;
    /* With two destructor slots, entry 1 is the one that also releases the memory. With one slot,
       the flag 1 asks the same function to do so. */
    memcpy(&vtable, object, sizeof vtable);
#if NATIVE_DESTRUCTOR_SLOTS == 2
    ((void (*)(void*))vtable[1])(object);
#else
    ((void* (__thiscall*)(void*, unsigned))vtable[0])(object, 1u);
#endif
}
