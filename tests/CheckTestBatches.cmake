# Checks AddTestBatches.cmake against a listing in GoogleTest's shape: every
# test lands in exactly one batch of its own suite, suites whose names differ
# only in punctuation included, and a suite longer than a batch is split.
set(dir "${WORK_DIR}/check-test-batches")
file(MAKE_DIRECTORY "${dir}")
set(listing "P/S.\n  One\n  Two\nP_S.  # TypeParam = int\n  Three\nLong.\n")
foreach(i RANGE 1 9)
  string(APPEND listing "  T${i}/0  # GetParam() = ${i}\n")
endforeach()
string(APPEND listing "Long.\n  DISABLED_Off\n")
file(WRITE "${dir}/listing.txt" "${listing}")
file(WRITE "${dir}/lister" "#!/bin/sh\ncat '${dir}/listing.txt'\n")
file(CHMOD "${dir}/lister" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)

set(TEST_EXECUTABLE "${dir}/lister")
set(TEST_WORKING_DIR "${dir}")
set(TEST_FILTER "-*Child.*")
set(TEST_LABELS "")
set(TEST_TIMEOUT 240)
set(BATCH 8)
set(DISCOVERY_TIMEOUT 60)
set(CTEST_FILE "${dir}/tests.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/AddTestBatches.cmake")

file(READ "${CTEST_FILE}" made)
set(expected
  "[==[P/S]==] [==[${dir}/lister]==] [==[--gtest_filter=P/S.One:P/S.Two]==]"
  "[==[P_S]==] [==[${dir}/lister]==] [==[--gtest_filter=P_S.Three]==]"
  "[==[Long.1]==] [==[${dir}/lister]==] [==[--gtest_filter=Long.T1/0:Long.T2/0:Long.T3/0:Long.T4/0:Long.T5/0:Long.T6/0:Long.T7/0:Long.T8/0]==]"
  "[==[Long.2]==] [==[${dir}/lister]==] [==[--gtest_filter=Long.T9/0]==]")
foreach(line IN LISTS expected)
  string(FIND "${made}" "add_test(${line})" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "No batch add_test(${line}) in:\n${made}")
  endif()
endforeach()
string(REGEX MATCHALL "add_test\\(" batches "${made}")
list(LENGTH batches count)
if(NOT count EQUAL 4 OR made MATCHES "DISABLED_")
  message(FATAL_ERROR "Expected the four batches above and no disabled test:\n${made}")
endif()
