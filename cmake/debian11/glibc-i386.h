/* Forced into every unit of the Debian 11 i386 build. On 32-bit targets glibc 2.28 gave fcntl a
 * new symbol version (the one with 64-bit file locks); asio only reads and sets status and
 * descriptor flags, which the original version does the same, and that one loads on glibc 2.17. */
__asm__(".symver fcntl,fcntl@GLIBC_2.0");
