# Linux i386 with Debian 11's multilib compiler and C library; the forced header keeps the C
# library's symbol versions at those of glibc 2.17.
include(${CMAKE_CURRENT_LIST_DIR}/debian11-x64.cmake)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_C_FLAGS_INIT "-m32 -include ${CMAKE_CURRENT_LIST_DIR}/debian11/glibc-i386.h")
set(CMAKE_CXX_FLAGS_INIT "-m32 -include ${CMAKE_CURRENT_LIST_DIR}/debian11/glibc-i386.h")
