# Sanitizer builds (scripts/sanitize.sh): MIVORA_SANITIZE=address instruments every
# target with AddressSanitizer and UndefinedBehaviorSanitizer, MIVORA_SANITIZE=thread
# with ThreadSanitizer.
#
# A library that the tests preload into other programs (mivora_preloaded) is left
# uninstrumented: it is loaded into shells and tools that carry no sanitizer
# runtime, where an instrumented library cannot resolve the runtime's symbols.
set(MIVORA_SANITIZE "" CACHE STRING "Instrument the build: address (with undefined behaviour) or thread")
set_property(CACHE MIVORA_SANITIZE PROPERTY STRINGS "" address thread)

if(MIVORA_SANITIZE STREQUAL "address")
  set(mivora_sanitizer_flags -fsanitize=address -fsanitize=undefined)
elseif(MIVORA_SANITIZE STREQUAL "thread")
  set(mivora_sanitizer_flags -fsanitize=thread)
elseif(MIVORA_SANITIZE)
  message(FATAL_ERROR "MIVORA_SANITIZE is address or thread, not '${MIVORA_SANITIZE}'")
endif()

if(mivora_sanitizer_flags)
  set(instrumented "$<NOT:$<BOOL:$<TARGET_PROPERTY:MIVORA_PRELOADED>>>")
  foreach(flag ${mivora_sanitizer_flags} -fno-omit-frame-pointer)
    add_compile_options("$<${instrumented}:${flag}>")
  endforeach()
  foreach(flag ${mivora_sanitizer_flags})
    add_link_options("$<${instrumented}:${flag}>")
  endforeach()
endif()

# Whether the build's code is instrumented, by this option, the fuzzers' or flags
# given by hand: such code is larger and cannot be linked wholly statically.
set(MIVORA_INSTRUMENTED OFF)
if(mivora_sanitizer_flags OR MIVORA_BUILD_FUZZERS
   OR "${CMAKE_CXX_FLAGS} ${CMAKE_C_FLAGS} ${CMAKE_EXE_LINKER_FLAGS}" MATCHES "-fsanitize")
  set(MIVORA_INSTRUMENTED ON)
endif()

# mivora_preloaded(<target>): a library preloaded (LD_PRELOAD) into programs that
# are not ours, so built without the sanitizers.
function(mivora_preloaded target)
  set_target_properties(${target} PROPERTIES MIVORA_PRELOADED ON)
endfunction()
