# add_lumisend_test(NAME SOURCES... LIBS ... [TIMEOUT s] [LOCKS ...] [LABELS ...] [QT])
# One test executable per module; every test has a timeout so that a hang fails
# the run instead of stalling it.
find_package(GTest REQUIRED)
function(add_lumisend_test name)
  cmake_parse_arguments(T "QT" "TIMEOUT" "SOURCES;LIBS;LOCKS;LABELS;ENV" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(T_QT)
    target_link_libraries(${name} PRIVATE ${T_LIBS} Qt6::Test)
    add_test(NAME ${name} COMMAND ${name})
  else()
    target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main)
    add_test(NAME ${name} COMMAND ${name})
  endif()
  if(LUMISEND_SANITIZE)
    # Test code needs the checks, not the optimiser; -O0 builds it much faster.
    target_compile_options(${name} PRIVATE -O0)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 120)
  endif()
  set(env "QT_QPA_PLATFORM=offscreen"
          "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0"
          "LUMISEND_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
          "LUMISEND_BIN_DIR=${LUMISEND_RUNTIME_DIR}"
          ${T_ENV})
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} ENVIRONMENT "${env}")
  if(T_LOCKS)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${T_LOCKS}")
  endif()
  if(T_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()
