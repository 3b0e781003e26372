# spdlog, fmt, asio and nlohmann-json are Debian's header trees, used header-only on every
# target. The MinGW compilers must not see /usr/include, so all targets read them through a
# directory that links just those trees.
set(ZENTRAVIK_THIRD_PARTY_INCLUDE ${CMAKE_BINARY_DIR}/third_party/include)
file(MAKE_DIRECTORY ${ZENTRAVIK_THIRD_PARTY_INCLUDE})
foreach(entry spdlog fmt asio asio.hpp nlohmann)
  if(NOT EXISTS /usr/include/${entry})
    message(FATAL_ERROR "/usr/include/${entry} is missing: run scripts/setup")
  endif()
  file(CREATE_LINK /usr/include/${entry} ${ZENTRAVIK_THIRD_PARTY_INCLUDE}/${entry} SYMBOLIC)
endforeach()

add_library(zentravik_third_party INTERFACE)
target_include_directories(zentravik_third_party SYSTEM INTERFACE ${ZENTRAVIK_THIRD_PARTY_INCLUDE})
target_compile_definitions(zentravik_third_party INTERFACE
  SPDLOG_HEADER_ONLY SPDLOG_FMT_EXTERNAL FMT_HEADER_ONLY ASIO_STANDALONE ASIO_NO_DEPRECATED)

if(ZENTRAVIK_TESTS)
  # Built from source for every target so that the cross builds get their own copy.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt OFF CACHE BOOL "" FORCE)
  set(gtest_disable_pthreads OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endif()
