find_package(GTest REQUIRED)
include(GoogleTest)

# quenbar_add_test(NAME name SOURCES ... LIBS ... [LABELS ...] [RESOURCE_LOCK ...] [SERIAL] [WINDOW_MANAGER]
#                  [TIMEOUT seconds])
# One GoogleTest binary; its cases are registered with CTest one by one. Cases of binaries that name the
# same RESOURCE_LOCK (a shared sound sink, say) never run at the same time; SERIAL cases run with no
# other test beside them (real-time sound, which a loaded machine would starve). WINDOW_MANAGER cases run
# each on a display of their own with openbox managing it (tests/support/ManagedDisplayMain.cpp). A case
# whose name ends in "Child" runs only as the child of another case and is not registered. Time limits
# scale with QUENBAR_TEST_TIME_SCALE (cmake/ScaledTimeouts.cmake).
function(quenbar_add_test)
  cmake_parse_arguments(T "SERIAL;WINDOW_MANAGER" "NAME;TIMEOUT" "SOURCES;LIBS;LABELS;RESOURCE_LOCK" ${ARGN})
  if(T_WINDOW_MANAGER)
    add_executable(${T_NAME} ${T_SOURCES} ${CMAKE_SOURCE_DIR}/tests/support/ManagedDisplayMain.cpp)
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} quenbar_test_support GTest::gtest Threads::Threads)
  else()
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} quenbar_test_support quenbar_test_main GTest::gtest Threads::Threads)
  endif()
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests-bin)
  target_compile_definitions(${T_NAME} PRIVATE
    QUENBAR_TEST_DATA_DIR="${CMAKE_SOURCE_DIR}/tests/data"
    QUENBAR_RUNTIME_DIR="${QUENBAR_RUNTIME_DIR}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(_lock)
  if(T_RESOURCE_LOCK)
    set(_lock RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  if(T_SERIAL)
    list(APPEND _lock RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 TEST_FILTER "-*Child" PROPERTIES LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT} ${_lock})
  # Read by ctest after the discovered cases: their limit stretched by QUENBAR_TEST_TIME_SCALE.
  set(_timeouts ${CMAKE_CURRENT_BINARY_DIR}/${T_NAME}_timeouts.cmake)
  file(WRITE ${_timeouts}
    "include(\"${CMAKE_SOURCE_DIR}/cmake/ScaledTimeouts.cmake\")\nqb_scale_timeouts(${T_TIMEOUT} \${${T_NAME}_TESTS})\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_timeouts})
endfunction()
