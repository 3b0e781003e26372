/* A stand-in driver library that the deliverable checks are tried on: the five entry points as
 * the host expects them, and, chosen with one macro, a fault that a check must catch. */
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#define EXPORT __attribute__((visibility("default")))

typedef unsigned short host_char;
typedef long (*Slot)(void* self);

static long get_info(void* self) {
  (void)self;
  return 2000;
}

/* Two destructor slots, Init, setMemManager, GetInfo, Done. */
static const Slot slots[6] = {NULL, NULL, NULL, NULL, get_info, NULL};
typedef struct Object {
  const Slot* vtable;
} Object;

static const host_char class_names[] = {'C', 'A', 'd', 'd', 'I', 'n',
                                        'N', 'a', 't', 'i', 'v', 'e', 0};

EXPORT long GetClassObject(const host_char* name, void** object) {
  (void)name;
  if (object == NULL || *object != NULL) return 0;
  Object* created = malloc(sizeof(Object));
  if (created == NULL) return 0;
  created->vtable = slots;
  *object = created;
  return (long)(intptr_t)created;
}

EXPORT long DestroyObject(void** object) {
  if (object == NULL || *object == NULL) return -1;
  free(*object);
  *object = NULL;
  return 0;
}

EXPORT const host_char* GetClassNames(void) { return class_names; }

#ifdef FAKE_WRONG_ATTACH_TYPE
EXPORT int GetAttachType(void) { return 2; }
#else
EXPORT int GetAttachType(void) { return 3; }
#endif

EXPORT int SetPlatformCapabilities(int capability) {
  /* As the driver's sockets do; on i386 its symbol version is glibc 2.28's unless pinned. */
  if (capability == -2) return fcntl(0, F_GETFL);
#ifdef FAKE_NEW_GLIBC
  /* glibc 2.36 */
  if (capability == 0) return (int)(arc4random() & 1u);
#endif
  return capability >= 1 && capability <= 3 ? capability : 1;
}

#ifdef FAKE_EXTRA_EXPORT
EXPORT int helper(void) { return 0; }
#endif
