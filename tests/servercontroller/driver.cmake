# The current-generation driver: objects, slots, the HTTPS request text and
# header check without a peer, and the whole driver against the device
# simulator (HTTP and HTTPS) in a lab.
set(NX_DRIVER_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})

nx_test(driver_core_test
  SOURCES ${NX_DRIVER_TEST_DIR}/driver_core_test.cpp
  LIBS nx_servercontroller_internal
  LABELS "unit;threaded")

nx_test(driver_devsim_lab_test
  SOURCES ${NX_DRIVER_TEST_DIR}/driver_devsim_lab_test.cpp
  LIBS nx_servercontroller_internal nx_lab
  LABELS "lab;threaded")

nx_fuzzer(https_header_fuzz
  SOURCES ${NX_DRIVER_TEST_DIR}/https_header_fuzz.cpp
  LIBS nx_servercontroller_internal
  SEEDS ${NX_DRIVER_TEST_DIR}/fuzz/https_header_fuzz
  MAX_LEN 6100)

# Real HTTPS peers on loopback (Debian: lighttpd, lighttpd-mod-openssl, openssl).
nx_test(https_peers_test
  SOURCES ${NX_DRIVER_TEST_DIR}/https_peers_test.cpp ${PROJECT_SOURCE_DIR}/tests/transfer/TlsPeers.cpp
  LIBS nx_servercontroller_internal
  LABELS "unit;threaded")
target_include_directories(https_peers_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/transfer)

# The HTTPS reply reader over a scripted source, and its fuzz target.
nx_test(https_reply_test
  SOURCES ${NX_DRIVER_TEST_DIR}/https_reply_test.cpp
  LIBS nx_servercontroller_internal
  LABELS unit)
nx_fuzzer(https_reply_fuzz
  SOURCES ${NX_DRIVER_TEST_DIR}/https_reply_fuzz.cpp
  LIBS nx_servercontroller_internal
  SEEDS ${NX_DRIVER_TEST_DIR}/fuzz/https_reply_fuzz
  MAX_LEN 70000)

