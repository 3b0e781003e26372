# Settings every target of the driver's own code gets; third-party code keeps its own.
set(ZENTRAVIK_WARNINGS -Wall -Wextra -Wpedantic -Wconversion -Wshadow -Wnon-virtual-dtor)
if(ZENTRAVIK_WERROR)
  list(APPEND ZENTRAVIK_WARNINGS -Werror)
endif()

if(WIN32)
  set(ZENTRAVIK_PLATFORM_DEFINES _WIN32_WINNT=0x0601 WIN32_LEAN_AND_MEAN NOMINMAX UNICODE _UNICODE)
  set(ZENTRAVIK_STATIC_RUNTIME -static -static-libgcc -static-libstdc++)
  set(ZENTRAVIK_SYSTEM_LIBS ws2_32 mswsock iphlpapi)
else()
  set(ZENTRAVIK_PLATFORM_DEFINES)
  set(ZENTRAVIK_STATIC_RUNTIME -static-libgcc -static-libstdc++)
  set(ZENTRAVIK_SYSTEM_LIBS pthread)
endif()

function(zentravik_target target)
  # Separate sections let the linker drop what the deliverable never calls.
  target_compile_options(${target} PRIVATE ${ZENTRAVIK_WARNINGS} -ffunction-sections -fdata-sections)
  target_compile_definitions(${target} PRIVATE ${ZENTRAVIK_PLATFORM_DEFINES})
endfunction()
