/* Drives the built add-in library through one whole session the way 1C does, printing each
 * call and its result:
 *   zentravik-host LIBRARY [DEVICE_ID [IP_ADDRESS [TABLE_FILE]]]
 * The app (or tools/zentravik-app-simulator) must listen on IP_ADDRESS, port 8412. The table
 * uploaded is the file's text (UTF-8), or a small sample. */
#include "support/NativeHost.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Method numbers passed to native_call_as_func. They must match the library's own numbering, or a
   different method is run under the printed name. */
enum { CALL_CONNECT = 4, CALL_DISCONNECT = 5, CALL_TEST = 6, CALL_UPLOAD = 10, CALL_DOWNLOAD = 11,
       CALL_CLEAR = 12, CALL_LAST_ERROR = 2, CALL_REVISION = 0 };

/* UTF-8 to zero-terminated UTF-16; the caller frees the result. */
static NativeChar* to_utf16(const char* text)
{
    size_t length = strlen(text);
    /* Room for two units per byte and the final zero. That is more than enough, as two units are
       made only from a four-byte sequence. */
    NativeChar* units = (NativeChar*)malloc((length + 1) * sizeof(NativeChar) * 2);
    size_t out = 0;
    size_t i = 0;
    if (units == 0) exit(1);
    while (i < length) {
        unsigned char byte = (unsigned char)text[i];
        unsigned long code = byte;
        /* How many bytes follow the lead byte. The mask below keeps the lead byte's payload: 0x1F,
           0x0F or 0x07 for one, two or three. D0 9C gives 0x10 first and then 0x41C. */
        int extra = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : byte >= 0xC0 ? 1 : 0;
        int k;
        if (extra > 0) code = byte & (0x3Fu >> extra);
        /* The bound on i + k keeps a sequence cut off at the end from reading past the text. */
        for (k = 1; k <= extra && i + (size_t)k < length; ++k) {
            code = (code << 6) | ((unsigned char)text[i + (size_t)k] & 0x3Fu);
        }
        i += (size_t)extra + 1;
        if (code >= 0x10000) {
            /* Splits the remaining 20 bits into two halves: U+1F4E6 leaves 0xF4E6, which gives
               D83D and DCE6. */
            code -= 0x10000;
            units[out++] = (NativeChar)(0xD800 + (code >> 10));
            units[out++] = (NativeChar)(0xDC00 + (code & 0x3FF));
        } else {
            units[out++] = (NativeChar)code;
        }
    }
    units[out] = 0;
    return units;
}

/* Prints UTF-16 units as UTF-8. */
static void print_utf16(const NativeChar* units, unsigned length)
{
    unsigned i;
    for (i = 0; i < length; ++i) {
        unsigned long code = units[i];
        /* A high surrogate is joined with the low one after it, and ++i skips that unit. One
           without its partner falls through and is written as three bytes. */
        if (code >= 0xD800 && code < 0xDC00 && i + 1 < length && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
            code = 0x10000 + ((code - 0xD800) << 10) + (units[++i] - 0xDC00u);
        }
        if (code < 0x80) {
            putchar((int)code);
        } else if (code < 0x800) {
            putchar((int)(0xC0 | (code >> 6)));
            putchar((int)(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            putchar((int)(0xE0 | (code >> 12)));
            putchar((int)(0x80 | ((code >> 6) & 0x3F)));
            putchar((int)(0x80 | (code & 0x3F)));
        } else {
            putchar((int)(0xF0 | (code >> 18)));
            putchar((int)(0x80 | ((code >> 12) & 0x3F)));
            putchar((int)(0x80 | ((code >> 6) & 0x3F)));
            putchar((int)(0x80 | (code & 0x3F)));
        }
    }
}

/* The whole file as a zero-terminated text; null when it cannot be read. */
static char* read_file(const char* path)
{
    FILE* file = fopen(path, "rb");
    char* text = 0;
    size_t size = 0;
    size_t got;
    char chunk[4096];
    if (file == 0) return 0;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) {
        /* Grows by what was read plus one byte for the final zero. The result goes to its own
           pointer because a failed realloc leaves the old block allocated, and it must still be
           freed. */
        char* grown = (char*)realloc(text, size + got + 1);
        if (grown == 0) {
            free(text);
            fclose(file);
            return 0;
        }
        text = grown;
        memcpy(text + size, chunk, got);
        size += got;
    }
    fclose(file);
    /* An empty file never reaches realloc, so one zero byte is allocated to keep empty text apart
       from the null of an unreadable file. */
    if (text == 0) text = (char*)calloc(1, 1);
    else text[size] = 0;
    return text;
}

/* The state of one session. params is the argument array that every call reuses, and owned[i]
   holds the buffer set_text put behind params[i], so it must live until the call is over. */
typedef struct Demo {
    NativeLibrary library;
    NativeMemoryManager memory;
    void* object;
    NativeVariant params[4];
    NativeChar* owned[4];
} Demo;

static void set_text(Demo* demo, int index, const char* text)
{
    unsigned units = 0;
    /* Frees the text set here earlier; the first time it is null, as main zeroes the struct. */
    free(demo->owned[index]);
    demo->owned[index] = to_utf16(text);
    while (demo->owned[index][units] != 0) ++units;
    native_variant_set_wstring(&demo->params[index], demo->owned[index], units);
}

/* Prints a variant's value; a string the driver handed over is freed as 1C frees it. */
static void print_variant(Demo* demo, NativeVariant* variant)
{
    switch (native_variant_type(variant)) {
    case NATIVE_VT_BOOL: printf(native_variant_bool(variant) ? "true" : "false"); break;
    case NATIVE_VT_UI4: printf("%u", native_variant_ui4(variant)); break;
    case NATIVE_VT_PWSTR:
        putchar('"');
        print_utf16(native_variant_wstring(variant), native_variant_wstring_length(variant));
        putchar('"');
        /* Only blocks of the memory manager are freed here. An output the driver left untouched
           may still point at a buffer in owned, which comes from malloc and is freed by set_text
           or main. */
        if (native_memory_is_live(&demo->memory, native_variant_wstring(variant))) {
            native_memory_free(&demo->memory, (void*)native_variant_wstring(variant));
        }
        break;
    default: printf("(type %u)", native_variant_type(variant)); break;
    }
    native_variant_clear(variant);
}

/* Runs one method on the shared params, then prints its return value and out_count parameters
   starting at out_first. Returns 1 when the call went through, whatever the method itself
   answered, and 0 when it failed. */
static int call(Demo* demo, const char* name, long method, long count, int out_first, int out_count)
{
    NativeVariant ret;
    NativeBool called;
    int i;
    native_variant_clear(&ret);
    called = native_call_as_func(demo->object, method, &ret, demo->params, count);
    printf("%-20s -> ", name);
    if (!called) {
        printf("call failed\n");
        return 0;
    }
    print_variant(demo, &ret);
    for (i = out_first; i < out_first + out_count; ++i) {
        printf(", out[%d]=", i);
        print_variant(demo, &demo->params[i]);
    }
    putchar('\n');
    /* The next call starts from empty parameters, so a text needed again must be set again, as
       main does with the device identifier. The buffers in owned stay until they are replaced. */
    for (i = 0; i < 4; ++i) native_variant_clear(&demo->params[i]);
    return 1;
}

static void show_last_error(Demo* demo)
{
    call(demo, "GetLastError", CALL_LAST_ERROR, 1, 0, 1);
}

int main(int argc, char** argv)
{
    static const char sample[] =
        "<Table><Row Code=\"4600000000017\" Name=\"Молоко 3,2%\" Qty=\"12\"/>"
        "<Row Code=\"4600000000024\" Name=\"Хлеб\" Qty=\"5\"/></Table>";
    const char* device_id = argc > 2 ? argv[2] : "1A2B-3C4D";
    const char* ip_address = argc > 3 ? argv[3] : "127.0.0.1";
    char settings[512];
    char* table = 0;
    Demo demo;
    int i;

    if (argc < 2) {
        fprintf(stderr, "usage: zentravik-host LIBRARY [DEVICE_ID [IP_ADDRESS [TABLE_FILE]]]\n");
        return 2;
    }
    table = argc > 4 ? read_file(argv[4]) : 0;
    /* A null table alone is no error: without a file name it means that the sample is used. */
    if (argc > 4 && table == 0) {
        fprintf(stderr, "cannot read %s\n", argv[4]);
        return 1;
    }
    /* Line by line, so that the calls interleave with what the app prints. */
    setvbuf(stdout, 0, _IOLBF, 0);
    memset(&demo, 0, sizeof demo);
    if (!native_library_load(&demo.library, argv[1])) {
        fprintf(stderr, "cannot load %s\n", argv[1]);
        return 1;
    }
    native_memory_manager_init(&demo.memory);
    if (native_get_class_object(&demo.library, 0, &demo.object) == 0) {
        fprintf(stderr, "GetClassObject failed\n");
        return 1;
    }
    native_init(demo.object, 0);
    /* Set before the first method call, so that strings the driver hands over can come from this
       manager and show in the closing figures. */
    native_set_mem_manager(demo.object, &demo.memory);
    {
        NativeChar* code = to_utf16("en");
        native_set_user_interface_language_code(demo.object, code);
        free(code);
    }
    /* Connection type 1 is the number of ConnectionType::Direct, which goes with the address given
       below it. */
    snprintf(settings, sizeof settings,
             "<Settings><Parameter Name=\"DeviceID\" Value=\"%s\"/>"
             "<Parameter Name=\"ConnectionType\" Value=\"1\"/>"
             "<Parameter Name=\"IpAddress\" Value=\"%s\"/></Settings>",
             device_id, ip_address);

    call(&demo, "GetInterfaceRevision", CALL_REVISION, 0, 0, 0);
    /* The settings are the third parameter; the first stays empty for the driver to fill and is
       printed as out[0]. */
    set_text(&demo, 2, settings);
    call(&demo, "ConnectEquipment", CALL_CONNECT, 3, 0, 1);
    /* Here the settings come second, and parameters 2 and 3 are the outputs. */
    set_text(&demo, 1, settings);
    call(&demo, "EquipmentTest", CALL_TEST, 4, 2, 2);
    set_text(&demo, 0, device_id);
    set_text(&demo, 1, table ? table : sample);
    set_text(&demo, 2, "last");
    call(&demo, "UploadTable", CALL_UPLOAD, 3, 0, 0);
    set_text(&demo, 0, device_id);
    call(&demo, "DownloadTable", CALL_DOWNLOAD, 2, 1, 1);
    set_text(&demo, 0, device_id);
    call(&demo, "ClearTable", CALL_CLEAR, 1, 0, 0);
    call(&demo, "DisconnectEquipment", CALL_DISCONNECT, 1, 0, 0);
    show_last_error(&demo);

    /* Destroyed before the figures are printed, so that what the object releases on its way out is
       counted, and before the library is unloaded, since the object's code lives there. */
    native_destroy_object(&demo.library, &demo.object);
    printf("memory: %lu blocks handed over, %lu freed, %lu still held, %lu bad frees\n",
           demo.memory.allocations, demo.memory.frees, demo.memory.live_count, demo.memory.bad_frees);
    /* Freed only now, when no further call can read them; unused entries are null, which free
       accepts. */
    for (i = 0; i < 4; ++i) free(demo.owned[i]);
    free(table);
    native_memory_manager_release(&demo.memory);
    native_library_unload(&demo.library);
    return 0;
}
