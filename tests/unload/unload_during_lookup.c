/* Unloads the driver while a cloud name lookup it started still runs, as a host may once the
 * call has returned, then lets the lookup finish: the process must live on.
 *
 * The program is its own silent name server. In a mount namespace of its own it lays a
 * resolv.conf naming 127.0.0.1 over /etc/resolv.conf and binds 127.0.0.1:53, where queries wait
 * unanswered until the library is gone; then it answers them (no such name), which ends the
 * lookup at once. LIBRARY is a driver built with a host name in its cloud URL and a deadline far
 * shorter than the resolver's time-out.
 *
 * Under wine the lookup cannot be held this way: wine resolves through the Unix side's
 * resolv.conf, which a Windows program cannot replace. There the program checks that the
 * library the lookup ran in stays loaded after the host's FreeLibrary.
 *
 * usage: unload_during_lookup LIBRARY
 * Run it as root of a throwaway network namespace (netns-run). Exit status 0 when every step
 * passed. */
#define _GNU_SOURCE
#include "support/NativeHost.h"

#include <stdio.h>
#include <string.h>
#include <uchar.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

enum { test_method_params = 4, wait_step_ms = 20, wait_limit_ms = 30000 };

static const char16_t settings_xml[] =
    u"<Settings><Parameter Name=\"DeviceID\" Value=\"1A2B-3C4D\"/>"
    u"<Parameter Name=\"ConnectionType\" Value=\"0\"/></Settings>";

static int fail(const char* what)
{
    printf("FAIL %s\n", what);
    return 1;
}

#if !defined(_WIN32)

static const char resolver_settings[] = "nameserver 127.0.0.1\noptions timeout:30 attempts:1\n";

static int fail_errno(const char* what)
{
    printf("FAIL %s: %s\n", what, strerror(errno));
    return 1;
}

/* The resolver reads only this process's view of /etc/resolv.conf. Inside a chroot (the Debian 11
 * root) "/" is no mount point and cannot be made private here; its runner, like netns-run, gave
 * it private mounts already. A root without a /proc of its own gets one: the thread count is read
 * there. */
static int use_private_resolver(void)
{
    if (unshare(CLONE_NEWNS) != 0) return fail_errno("unshare(CLONE_NEWNS)");
    if (mount(NULL, "/", NULL, MS_REC | MS_PRIVATE, NULL) != 0 && errno != EINVAL) {
        return fail_errno("making / private");
    }
    if (access("/proc/self/status", R_OK) != 0 && mount("proc", "/proc", "proc", 0, NULL) != 0) {
        return fail_errno("mounting /proc");
    }
    char path[] = "/tmp/zentravik-resolv-XXXXXX";
    const int file = mkstemp(path);
    if (file < 0) return fail_errno("mkstemp");
    const size_t size = sizeof resolver_settings - 1;
    const int written = write(file, resolver_settings, size) == (ssize_t)size;
    close(file);
    const int bound = written && mount(path, "/etc/resolv.conf", NULL, MS_BIND, NULL) == 0;
    const int saved = errno;
    unlink(path);
    errno = saved;
    return bound ? 0 : fail_errno("binding the resolv.conf");
}

static int silent_name_server(void)
{
    const int server = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in address;
    memset(&address, 0, sizeof address);
    address.sin_family = AF_INET;
    address.sin_port = htons(53);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (server < 0 || bind(server, (const struct sockaddr*)&address, sizeof address) != 0) {
        fail_errno("binding 127.0.0.1:53");
        return -1;
    }
    return server;
}

static int query_waiting(int server, int timeout_ms)
{
    struct pollfd readable = {server, POLLIN, 0};
    return poll(&readable, 1, timeout_ms) == 1;
}

/* Each waiting query comes back as its own answer: the response bit, recursion available, no
 * such name. */
static void answer_waiting_queries(int server)
{
    unsigned char packet[512];
    struct sockaddr_in from;
    socklen_t from_size = sizeof from;
    ssize_t got;
    while ((got = recvfrom(server, packet, sizeof packet, MSG_DONTWAIT, (struct sockaddr*)&from, &from_size)) >=
           12) {
        packet[2] |= 0x80;
        packet[3] = 0x83;
        sendto(server, packet, (size_t)got, 0, (const struct sockaddr*)&from, from_size);
        from_size = sizeof from;
    }
}

static int thread_count(void)
{
    FILE* status = fopen("/proc/self/status", "r");
    if (status == NULL) return -1;
    char line[256];
    int count = -1;
    while (fgets(line, sizeof line, status) != NULL) {
        if (sscanf(line, "Threads: %d", &count) == 1) break;
    }
    fclose(status);
    return count;
}

#endif

static void free_returned_text(NativeMemoryManager* memory, NativeVariant* variant)
{
    if (native_variant_type(variant) == NATIVE_VT_PWSTR) {
        native_memory_free(memory, (void*)native_variant_wstring(variant));
    }
    native_variant_clear(variant);
}

/* EquipmentTest over the cloud: it fails by its deadline while the lookup hangs. */
static int test_equipment(void* object, NativeMemoryManager* memory)
{
    const long method = native_find_method(object, u"EquipmentTest");
    if (method < 0) return fail("FindMethod(\"EquipmentTest\")");
    NativeVariant params[test_method_params];
    for (int i = 0; i < test_method_params; ++i) native_variant_clear(&params[i]);
    native_variant_set_wstring(&params[1], settings_xml, (unsigned)(sizeof settings_xml / sizeof(char16_t) - 1));
    NativeVariant ret;
    native_variant_clear(&ret);
    const NativeBool called = native_call_as_func(object, method, &ret, params, test_method_params);
    const NativeBool passed = native_variant_bool(&ret);
    for (int i = 0; i < test_method_params; ++i) free_returned_text(memory, &params[i]);
    if (!called || native_variant_type(&ret) != NATIVE_VT_BOOL || passed) {
        return fail("EquipmentTest did not fail");
    }
    printf("ok EquipmentTest failed\n");
    return 0;
}

/* One cloud call through a fresh object, as 1C makes it; the library stays loaded. */
static int call_cloud(const NativeLibrary* library)
{
    NativeMemoryManager memory;
    native_memory_manager_init(&memory);
    void* object = NULL;
    if (native_get_class_object(library, u"CAddInNative", &object) == 0 || object == NULL) {
        return fail("GetClassObject");
    }
    int failed = !native_init(object, NULL) || !native_set_mem_manager(object, &memory);
    if (failed) fail("Init or setMemManager");
    if (!failed) failed = test_equipment(object, &memory);
    native_done(object);
    if (native_destroy_object(library, &object) != 0) failed = fail("DestroyObject");
    native_memory_manager_release(&memory);
    return failed;
}

#if defined(_WIN32)

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
        return 2;
    }
    setvbuf(stdout, NULL, _IONBF, 0);
    /* The build's Unix path is reached through drive Z:. */
    char path[MAX_PATH] = "Z:";
    if (strlen(argv[1]) + 3 > sizeof path) return fail("the path is too long");
    strcat(path, argv[1]);
    for (char* c = path; *c != 0; ++c) {
        if (*c == '/') *c = '\\';
    }
    NativeLibrary library;
    if (!native_library_load(&library, path)) return fail("loading the library");
    printf("ok loaded %s\n", path);
    if (call_cloud(&library) != 0) return 1;
    native_library_unload(&library);
    if (GetModuleHandleA(path) == NULL) return fail("FreeLibrary unloaded the library a lookup ran in");
    printf("ok the library stays loaded after FreeLibrary\n");
    printf("unload_during_lookup: passed\n");
    return 0;
}

#else

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
        return 2;
    }
    setvbuf(stdout, NULL, _IONBF, 0); /* every step shows, also when the process dies */
    if (use_private_resolver() != 0) return 1;
    const int server = silent_name_server();
    if (server < 0) return 1;
    const int threads_before = thread_count();
    if (threads_before < 1) return fail("reading the thread count");

    NativeLibrary library;
    if (!native_library_load(&library, argv[1])) return fail("loading the library");
    printf("ok loaded %s\n", argv[1]);
    if (call_cloud(&library) != 0) return 1;
    if (thread_count() <= threads_before) return fail("the lookup was not running after the call");
    if (!query_waiting(server, wait_limit_ms)) return fail("no query reached the name server");
    native_library_unload(&library);
    printf("ok unloaded while the lookup waits for the name server\n");

    for (int waited = 0; thread_count() > threads_before; waited += wait_step_ms) {
        if (waited >= wait_limit_ms) return fail("the lookup did not end once answered");
        answer_waiting_queries(server);
        query_waiting(server, wait_step_ms);
    }
    printf("ok the lookup ended after the unload\n");
    printf("unload_during_lookup: passed\n");
    return 0;
}

#endif
