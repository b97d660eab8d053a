# Parameter cache, digital I/O, windows and camera commands of the
# current-generation driver: text tables, the device calls, fuzzers of the
# reply parsers, and the device calls against the simulator in a lab.
set(NX_CACHE_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})

if(TARGET nx_servercontroller)
  nx_test(cache_text_test SOURCES ${NX_CACHE_TEST_DIR}/cache_text_test.cpp LIBS nx_servercontroller_internal LABELS unit)

  nx_test(cache_device_test SOURCES ${NX_CACHE_TEST_DIR}/cache_device_test.cpp LIBS nx_servercontroller_internal
          LABELS unit threaded)

  nx_test(dido_parse_test SOURCES ${NX_CACHE_TEST_DIR}/dido_parse_test.cpp LIBS nx_servercontroller_internal LABELS unit)

  nx_test(window_parse_test SOURCES ${NX_CACHE_TEST_DIR}/window_parse_test.cpp LIBS nx_servercontroller_internal LABELS unit)

  # Past each reader's limit: 1 MiB parameter text, the 1024-byte I/O reply.
  set(cache_reply_fuzz_max 1048700)
  set(dido_reply_fuzz_max 1100)
  set(window_reply_fuzz_max 1048700)
  foreach(f cache_reply_fuzz dido_reply_fuzz window_reply_fuzz)
    nx_fuzzer(${f} SOURCES ${NX_CACHE_TEST_DIR}/${f}.cpp LIBS nx_servercontroller_internal
              SEEDS ${NX_CACHE_TEST_DIR}/fuzz/${f} MAX_LEN ${${f}_max})
  endforeach()
endif()

if(TARGET nx_servercontroller AND TARGET nx_lab)
  nx_test(dido_devsim_lab_test SOURCES ${NX_CACHE_TEST_DIR}/dido_devsim_lab_test.cpp
          LIBS nx_servercontroller_internal nx_servermanager nx_lab LABELS lab threaded)
endif()
