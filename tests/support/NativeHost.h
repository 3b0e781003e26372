/* A stand-in for 1C:Enterprise at the binary level. It loads the add-in library, calls its five
 * entry points and the object's interface methods by vtable slot, and hands over a counting
 * memory manager. It shares no declaration with the driver: the slot numbers, calling
 * conventions and variant layout below are the host's own, so a driver that is shifted by a
 * slot or uses the wrong convention fails here exactly as it would inside 1C.
 *
 * Plain C; the Windows builds compile it with clang for the MSVC ABI and link the object into
 * the MinGW test program. */
#ifndef ZENTRAVIK_TESTS_SUPPORT_NATIVE_HOST_H
#define ZENTRAVIK_TESTS_SUPPORT_NATIVE_HOST_H

#ifdef __cplusplus
extern "C" {
typedef bool NativeBool;
typedef char16_t NativeChar;
#else
typedef _Bool NativeBool;
typedef unsigned short NativeChar;
#endif

typedef unsigned long NativeSize;

/* The host's variant: only its size, alignment and the offsets of the members used are fixed. */
#if defined(_WIN32)
#define NATIVE_VARIANT_SIZE 48
#elif defined(__x86_64__) || defined(__aarch64__)
#define NATIVE_VARIANT_SIZE 64
#elif defined(__i386__)
#define NATIVE_VARIANT_SIZE 52
#else
#error "unknown platform: give its variant size"
#endif

typedef union NativeVariant {
    unsigned char bytes[NATIVE_VARIANT_SIZE];
    double align_double;
    void* align_pointer;
} NativeVariant;

enum {
    NATIVE_VT_EMPTY = 0,
    NATIVE_VT_I4 = 3,
    NATIVE_VT_PSTR = 8,
    NATIVE_VT_BOOL = 11,
    NATIVE_VT_UI1 = 14,
    NATIVE_VT_UI4 = 16,
    NATIVE_VT_PWSTR = 22,
    NATIVE_VT_BLOB = 23
};

void native_variant_clear(NativeVariant* variant);
unsigned short native_variant_type(const NativeVariant* variant);
void native_variant_set_type(NativeVariant* variant, unsigned short type);
/* Points the variant at the given units (not copied) and stores the length and type 22. */
void native_variant_set_wstring(NativeVariant* variant, const NativeChar* units, unsigned length);
void native_variant_set_string(NativeVariant* variant, const char* bytes, unsigned length);
void native_variant_set_i4(NativeVariant* variant, int value);
const NativeChar* native_variant_wstring(const NativeVariant* variant);
unsigned native_variant_wstring_length(const NativeVariant* variant);
NativeBool native_variant_bool(const NativeVariant* variant);
unsigned native_variant_ui4(const NativeVariant* variant);
unsigned char native_variant_ui1(const NativeVariant* variant);

/* The memory manager the host hands to setMemManager. Every block it gives out is recorded;
 * freeing a block it did not give out, or one already freed, is counted and not done. */
typedef struct NativeBlock {
    void* address;
    NativeSize size;
} NativeBlock;

typedef struct NativeMemoryManager {
    const void* vtable;
    NativeBlock* live;
    unsigned long live_count;
    unsigned long live_capacity;
    unsigned long allocations;
    unsigned long frees;
    unsigned long bad_frees;
    /* Allocations still granted; negative means without limit. */
    long grant;
} NativeMemoryManager;

void native_memory_manager_init(NativeMemoryManager* manager);
/* Frees the blocks the driver handed over and still lives; the test frees what it received
 * through native_memory_free first, so live_count shows a leak. */
void native_memory_manager_release(NativeMemoryManager* manager);
/* The host's own release of a block the driver gave it, as 1C frees returned strings. */
void native_memory_free(NativeMemoryManager* manager, void* block);
NativeBool native_memory_is_live(const NativeMemoryManager* manager, const void* block);
/* The size the driver asked for when it allocated the block; 0 for an unknown block. */
NativeSize native_memory_block_size(const NativeMemoryManager* manager, const void* block);

/* The five entry points of a library: C functions in the default C convention. */
typedef long (*NativeGetClassObject)(const NativeChar* name, void** object);
typedef long (*NativeDestroyObject)(void** object);
typedef const NativeChar* (*NativeGetClassNames)(void);
typedef int (*NativeGetAttachType)(void);
typedef int (*NativeSetPlatformCapabilities)(int level);

typedef struct NativeLibrary {
    void* handle; /* null when the entry points were given, not loaded */
    NativeGetClassObject get_class_object;
    NativeDestroyObject destroy_object;
    NativeGetClassNames get_class_names;
    NativeGetAttachType get_attach_type;
    NativeSetPlatformCapabilities set_platform_capabilities;
} NativeLibrary;

/* Loads the library by path (UTF-8 on Linux, the ANSI code page on Windows) and looks up the
 * five entry points. Returns false when it cannot be loaded or an entry point is missing. */
NativeBool native_library_load(NativeLibrary* library, const char* path);
void native_library_unload(NativeLibrary* library);

long native_get_class_object(const NativeLibrary* library, const NativeChar* name, void** object);
long native_destroy_object(const NativeLibrary* library, void** object);
const NativeChar* native_get_class_names(const NativeLibrary* library);
int native_get_attach_type(const NativeLibrary* library);
int native_set_platform_capabilities(const NativeLibrary* library, int level);

/* The object's interfaces, called through the vtable of each base subobject as 1C calls them.
 * object is the pointer GetClassObject stored. */
NativeBool native_init(void* object, void* connection);
NativeBool native_set_mem_manager(void* object, NativeMemoryManager* manager);
long native_get_info(void* object);
void native_done(void* object);

NativeBool native_register_extension_as(void* object, NativeChar** name);
long native_get_n_props(void* object);
long native_find_prop(void* object, const NativeChar* name);
const NativeChar* native_get_prop_name(void* object, long prop, long alias);
NativeBool native_get_prop_val(void* object, long prop, NativeVariant* value);
NativeBool native_set_prop_val(void* object, long prop, NativeVariant* value);
NativeBool native_is_prop_readable(void* object, long prop);
NativeBool native_is_prop_writable(void* object, long prop);
long native_get_n_methods(void* object);
long native_find_method(void* object, const NativeChar* name);
const NativeChar* native_get_method_name(void* object, long method, long alias);
long native_get_n_params(void* object, long method);
NativeBool native_get_param_def_value(void* object, long method, long param, NativeVariant* value);
NativeBool native_has_ret_val(void* object, long method);
NativeBool native_call_as_proc(void* object, long method, NativeVariant* params, long count);
NativeBool native_call_as_func(void* object, long method, NativeVariant* ret, NativeVariant* params,
                               long count);

void native_set_locale(void* object, const NativeChar* locale);
void native_set_user_interface_language_code(void* object, const NativeChar* code);

/* Deletes the object through the destructor slot of its first vtable, the way a host that
 * owned it would: the deleting destructor on Itanium, the scalar deleting destructor with
 * flag 1 on MSVC. */
void native_delete_through_vtable(void* object);

#ifdef __cplusplus
}
#endif

#endif
