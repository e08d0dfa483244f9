# Included by CTest before the tests (see quorbel_test_suite): lists the tests of
# TEST_EXECUTABLE and adds them in batches, each batch one process running up
# to BATCH tests of one suite in their order. A test's own process costs more
# to start (the sanitized libraries' relocations, the application object) than
# most tests take; every test still starts with folders and an environment of
# its own (TestRunner.cpp).
execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests "--gtest_filter=${TEST_FILTER}"
  WORKING_DIRECTORY "${TEST_WORKING_DIR}"
  TIMEOUT ${DISCOVERY_TIMEOUT}
  OUTPUT_VARIABLE listed
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "Listing the tests of ${TEST_EXECUTABLE} failed (${result}):\n${listed}\n${errors}")
endif()

string(REPLACE ";" "\\;" listed "${listed}")
string(REPLACE "\n" ";" lines "${listed}")
# Each suite's tests are kept under its place in the listing: names that
# differ only in punctuation stay apart.
set(suites "")
set(key -1)
foreach(line IN LISTS lines)
  # "Suite." or "Prefix/Suite.  # TypeParam = ..."; "  Test" or "  Test/0  # GetParam() = ...".
  if(line MATCHES "^([^ #]+)\\.")
    set(suite "${CMAKE_MATCH_1}")
    math(EXPR key "${key} + 1")
    list(APPEND suites "${suite}")
    set("tests_${key}" "")
  elseif(line MATCHES "^  ([^ #]+)")
    set(test "${CMAKE_MATCH_1}")
    if(NOT test MATCHES "^DISABLED_")
      list(APPEND "tests_${key}" "${suite}.${test}")
    endif()
  endif()
endforeach()

set(script "")
set(key -1)
foreach(suite IN LISTS suites)
  math(EXPR key "${key} + 1")
  list(LENGTH "tests_${key}" count)
  if(count EQUAL 0)
    continue()
  endif()
  math(EXPR batches "(${count} + ${BATCH} - 1) / ${BATCH}")
  math(EXPR last "${batches} - 1")
  foreach(b RANGE 0 ${last})
    math(EXPR first "${b} * ${BATCH}")
    list(SUBLIST "tests_${key}" ${first} ${BATCH} batch)
    list(LENGTH batch size)
    list(JOIN batch ":" filter)
    if(batches EQUAL 1)
      set(name "${suite}")
    else()
      math(EXPR number "${b} + 1")
      set(name "${suite}.${number}")
    endif()
    # Each test of the batch keeps the time-out a test had alone.
    math(EXPR timeout "${TEST_TIMEOUT} * ${size}")
    string(APPEND script
      "add_test([==[${name}]==] [==[${TEST_EXECUTABLE}]==] [==[--gtest_filter=${filter}]==])\n"
      "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${TEST_WORKING_DIR}]==]"
      " TIMEOUT ${timeout} LABELS [==[${TEST_LABELS}]==])\n")
  endforeach()
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
