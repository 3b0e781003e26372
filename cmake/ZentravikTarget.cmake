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
  set(ZENTRAVIK_SYSTEM_LIBS pthread ${CMAKE_DL_LIBS})
endif()

function(zentravik_target target)
  # Separate sections let the linker drop what the deliverable never calls.
  target_compile_options(${target} PRIVATE ${ZENTRAVIK_WARNINGS} -ffunction-sections -fdata-sections)
  target_compile_definitions(${target} PRIVATE ${ZENTRAVIK_PLATFORM_DEFINES})
endfunction()

# A loadable driver: the entry points over the core, linked as the deliverable is (only the
# entry points exported, the runtime linked in, no undefined symbol).
function(zentravik_driver_library target)
  add_library(${target} SHARED ${ARGN})
  zentravik_target(${target})
  set_target_properties(${target} PROPERTIES PREFIX "")
  target_link_libraries(${target} PRIVATE zentravik_core)
  target_link_options(${target} PRIVATE ${ZENTRAVIK_STATIC_RUNTIME} $<$<CONFIG:Release>:-s>)
  set(exports ${PROJECT_SOURCE_DIR}/src/addin)
  if(WIN32)
    # Only the entry points are exported; without this MinGW would export every symbol.
    target_link_options(${target} PRIVATE -Wl,--exclude-all-symbols -Wl,--gc-sections)
    set_target_properties(${target} PROPERTIES IMPORT_PREFIX "" IMPORT_SUFFIX ".dll.a")
  elseif(APPLE)
    target_link_options(${target} PRIVATE -Wl,-exported_symbols_list,${exports}/exports.txt)
  else()
    target_link_options(${target} PRIVATE
      -Wl,--version-script=${exports}/exports.map
      -Wl,--no-undefined -Wl,--gc-sections -Wl,-z,relro -Wl,-z,now)
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${exports}/exports.map)
  endif()
endfunction()
