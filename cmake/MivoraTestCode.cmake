# mivora_test_code(<target>...)
# Test and replay code is built for building speed whatever the build type:
# without optimisation and with line tables only (enough for a backtrace), and
# its programs linked by lld where the compiler can use it (a third of the time
# the default linker takes for the unit tests). It mostly drives the product's
# libraries, which keep their flags, or runs the product as a program, so its
# own speed hardly shows in a run of the suite, while at -O2 -g it took most of
# a clean build's time.
include(CheckLinkerFlag)
check_linker_flag(CXX -fuse-ld=lld MIVORA_TEST_LINKER_LLD)

function(mivora_test_code)
  foreach(target ${ARGN})
    target_compile_options(${target} PRIVATE -O0 -g1)
    get_target_property(kind ${target} TYPE)
    if(MIVORA_TEST_LINKER_LLD AND kind STREQUAL "EXECUTABLE")
      target_link_options(${target} PRIVATE -fuse-ld=lld)
    endif()
  endforeach()
endfunction()
