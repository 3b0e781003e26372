/* Loads a built driver library the way 1C:Enterprise does and calls each of its entry points.
 * It shares no declaration with the driver: the signatures are the host's, written out here.
 *
 * usage: loader [--allow-missing] LIBRARY
 * Exit status 0 when every step passed. With --allow-missing an entry point the library does
 * not export is reported but is no failure. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

typedef unsigned short host_char; /* the host's 16-bit string unit */
typedef long (*GetClassObjectFn)(const host_char* name, void** object);
typedef long (*DestroyObjectFn)(void** object);
typedef const host_char* (*GetClassNamesFn)(void);
typedef int (*GetAttachTypeFn)(void);
typedef int (*SetPlatformCapabilitiesFn)(int capability);
typedef long (*GetInfoFn)(void* self);

enum { attach_isolated = 3, component_info = 2000, capability_level = 3 };
/* Itanium layout: two destructor slots, then Init, setMemManager, GetInfo. */
enum { get_info_slot = 4 };

static int failures;

static void fail(const char* what) {
  printf("FAIL %s\n", what);
  ++failures;
}

static void* entry_point(void* library, const char* name, int allow_missing) {
  void* address = dlsym(library, name);
  if (address == NULL) {
    printf("%s %s is not exported\n", allow_missing ? "missing" : "FAIL", name);
    if (!allow_missing) ++failures;
  }
  return address;
}

/* The first of the '|'-separated class names, as ASCII for the messages and the name itself. */
static size_t first_class_name(const host_char* names, host_char* name, char* text, size_t size) {
  size_t length = 0;
  while (names[length] != 0 && names[length] != '|' && length + 1 < size) {
    name[length] = names[length];
    text[length] = names[length] < 0x80 ? (char)names[length] : '?';
    ++length;
  }
  name[length] = 0;
  text[length] = 0;
  return length;
}

static void check_object(GetClassObjectFn get_class_object, DestroyObjectFn destroy_object,
                         const host_char* class_name, const char* class_text) {
  void* object = NULL;
  if (get_class_object(class_name, &object) == 0 || object == NULL) {
    fail("GetClassObject created no object");
    return;
  }
  printf("ok GetClassObject(\"%s\")\n", class_text);
  GetInfoFn* vtable = *(GetInfoFn**)object;
  long info = vtable[get_info_slot](object);
  if (info == component_info) {
    printf("ok GetInfo() = %ld\n", info);
  } else {
    printf("FAIL GetInfo() = %ld, expected %d\n", info, component_info);
    ++failures;
  }
  if (destroy_object == NULL) return;
  long destroyed = destroy_object(&object);
  if (destroyed != 0 || object != NULL) {
    fail("DestroyObject did not destroy the object");
    return;
  }
  printf("ok DestroyObject\n");
}

int main(int argc, char** argv) {
  int allow_missing = argc == 3 && strcmp(argv[1], "--allow-missing") == 0;
  if (argc != 2 + allow_missing) {
    fprintf(stderr, "usage: %s [--allow-missing] LIBRARY\n", argv[0]);
    return 2;
  }
  const char* path = argv[argc - 1];
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    printf("FAIL dlopen: %s\n", dlerror());
    return 1;
  }
  printf("ok dlopen %s\n", path);

  GetClassObjectFn get_class_object;
  DestroyObjectFn destroy_object;
  GetClassNamesFn get_class_names;
  GetAttachTypeFn get_attach_type;
  SetPlatformCapabilitiesFn set_platform_capabilities;
  /* POSIX's way to turn dlsym's object pointer into a function pointer. */
  *(void**)&get_class_object = entry_point(library, "GetClassObject", allow_missing);
  *(void**)&destroy_object = entry_point(library, "DestroyObject", allow_missing);
  *(void**)&get_class_names = entry_point(library, "GetClassNames", allow_missing);
  *(void**)&get_attach_type = entry_point(library, "GetAttachType", allow_missing);
  *(void**)&set_platform_capabilities =
      entry_point(library, "SetPlatformCapabilities", allow_missing);

  if (set_platform_capabilities != NULL) {
    int level = set_platform_capabilities(capability_level);
    printf("%s SetPlatformCapabilities(%d) = %d\n", level == capability_level ? "ok" : "FAIL",
           capability_level, level);
    if (level != capability_level) ++failures;
  }
  if (get_attach_type != NULL) {
    int type = get_attach_type();
    printf("%s GetAttachType() = %d\n", type == attach_isolated ? "ok" : "FAIL", type);
    if (type != attach_isolated) ++failures;
  }
  host_char class_name[64] = {0};
  char class_text[64] = "";
  if (get_class_names != NULL) {
    const host_char* names = get_class_names();
    if (names == NULL || first_class_name(names, class_name, class_text, 64) == 0) {
      fail("GetClassNames returned no class name");
    } else {
      printf("ok GetClassNames() starts with \"%s\"\n", class_text);
    }
  }
  if (get_class_object != NULL && class_name[0] != 0) {
    check_object(get_class_object, destroy_object, class_name, class_text);
  }

  if (dlclose(library) != 0) fail("dlclose");
  printf("%s\n", failures == 0 ? "loader: passed" : "loader: failed");
  return failures == 0 ? 0 : 1;
}
