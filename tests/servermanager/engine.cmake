# The request engine: scheduler, part makers, agent, socket objects and the
# connection operations.
set(NX_ENGINE_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})

nx_test(engine_scheduler_test
  SOURCES ${NX_ENGINE_TEST_DIR}/engine_scheduler_test.cpp
  LIBS nx_servermanager
  LABELS "unit;threaded")

if(EXISTS ${NX_ENGINE_TEST_DIR}/engine_connect_test.cpp)
nx_test(engine_connect_test
  SOURCES ${NX_ENGINE_TEST_DIR}/engine_connect_test.cpp
  LIBS nx_servermanager
  LABELS "unit;threaded")
endif()

if(EXISTS ${NX_ENGINE_TEST_DIR}/engine_dns_answer_test.cpp)
nx_test(engine_dns_answer_test
  SOURCES ${NX_ENGINE_TEST_DIR}/engine_dns_answer_test.cpp
  LIBS nx_servermanager
  LABELS unit)
target_include_directories(engine_dns_answer_test PRIVATE ${PROJECT_SOURCE_DIR}/sdk/servermanager/src)
endif()

if(EXISTS ${NX_ENGINE_TEST_DIR}/engine_resolve_lab_test.cpp)

nx_test(engine_resolve_lab_test
  SOURCES ${NX_ENGINE_TEST_DIR}/engine_resolve_lab_test.cpp
  LIBS nx_servermanager nx_lab
  LABELS "lab;threaded")
endif()

if(EXISTS ${NX_ENGINE_TEST_DIR}/engine_dns_answer_fuzz.cpp)

nx_fuzzer(engine_dns_answer_fuzz
  SOURCES ${NX_ENGINE_TEST_DIR}/engine_dns_answer_fuzz.cpp
          # compiled in, so that the fuzzer sees the reader's coverage
          ${PROJECT_SOURCE_DIR}/sdk/servermanager/src/ResolveDns.cpp
  LIBS nx_servermanager
  SEEDS ${NX_ENGINE_TEST_DIR}/fuzz/engine_dns_answer_fuzz)
foreach(t engine_dns_answer_fuzz_replay engine_dns_answer_fuzz)
  if(TARGET ${t})
    target_include_directories(${t} PRIVATE ${PROJECT_SOURCE_DIR}/sdk/servermanager/src)
  endif()
endforeach()
endif()
