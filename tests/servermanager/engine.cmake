# The request engine: scheduler, part makers, agent, socket objects and the
# connection operations. The DNS tests reach the resolver's private message
# helpers, hence the module's internal target.
set(NX_ENGINE_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})

nx_test(engine_scheduler_test
  SOURCES ${NX_ENGINE_TEST_DIR}/engine_scheduler_test.cpp
  LIBS nx_servermanager
  LABELS unit threaded)

nx_test(engine_connect_test
  SOURCES ${NX_ENGINE_TEST_DIR}/engine_connect_test.cpp
  LIBS nx_servermanager
  LABELS unit threaded)

nx_test(engine_dns_answer_test
  SOURCES ${NX_ENGINE_TEST_DIR}/engine_dns_answer_test.cpp
  LIBS nx_servermanager_internal
  LABELS unit)

nx_test(engine_resolve_lab_test
  SOURCES ${NX_ENGINE_TEST_DIR}/engine_resolve_lab_test.cpp
  LIBS nx_servermanager nx_lab
  LABELS lab threaded)

nx_fuzzer(engine_dns_answer_fuzz
  SOURCES ${NX_ENGINE_TEST_DIR}/engine_dns_answer_fuzz.cpp
  LIBS nx_servermanager_internal
  SEEDS ${NX_ENGINE_TEST_DIR}/fuzz/engine_dns_answer_fuzz
  MAX_LEN 2100)
