# Linux x86-64 with the compiler, binutils and C library of Debian 11 (the root that
# scripts/setup makes), so that the library needs nothing newer than glibc 2.17.
set(CMAKE_C_COMPILER ${CMAKE_CURRENT_LIST_DIR}/debian11/gcc)
set(CMAKE_CXX_COMPILER ${CMAKE_CURRENT_LIST_DIR}/debian11/g++)
set(CMAKE_AR ${CMAKE_CURRENT_LIST_DIR}/debian11/ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${CMAKE_CURRENT_LIST_DIR}/debian11/ranlib CACHE FILEPATH "")
# What it builds runs inside the root too: the integration tests built here are started so.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/debian11/run)
