# Every discovered test program carries the listener that turns a failed suite set-up into a
# failure (tests/support/gtest/setup_failures.cpp says why).
add_library(vantorel_gtest_setup_failures OBJECT ${PROJECT_SOURCE_DIR}/tests/support/gtest/setup_failures.cpp)
target_link_libraries(vantorel_gtest_setup_failures PRIVATE GTest::gtest vantorel_warnings)

function(vantorel_discover_tests target)
  target_link_libraries(${target} PRIVATE vantorel_gtest_setup_failures)
  # Keeps a list-valued argument (an ENVIRONMENT of several entries) one argument.
  set(args "")
  if(ARGC GREATER 1)
    math(EXPR last "${ARGC} - 1")
    foreach(i RANGE 1 ${last})
      string(REPLACE ";" "\\;" arg "${ARGV${i}}")
      list(APPEND args "${arg}")
    endforeach()
  endif()
  # Listing a program's tests starts it under the sanitizers, which on a loaded machine took longer
  # than the default 5 s and so ended the whole ctest run; the listing ends by itself, and the
  # tests' own 600 s bound it.
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 600 ${args})
endfunction()
