# mivora_test_code(<target>...)
# Test and replay code is built for building speed whatever the build type:
# without optimisation and with line tables only (enough for a backtrace). It
# mostly drives the product's libraries, which keep their flags, or runs the
# product as a program, so its own speed hardly shows in a run of the suite,
# while at -O2 -g it took most of a clean build's time.
function(mivora_test_code)
  foreach(target ${ARGN})
    target_compile_options(${target} PRIVATE -O0 -g1)
  endforeach()
endfunction()
