# The older-generation driver: tables and files without a peer, the
# capability cache with two processes, the driver core, the whole chain
# against the device simulator in a lab, and fuzz targets of its parsers.
set(NX_DCGI_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})

nx_test(devicecgi_lab_test
  SOURCES ${NX_DCGI_TEST_DIR}/devicecgi_lab_test.cpp
  LIBS nx_devicecgi nx_lab
  LABELS "lab;threaded"
  TIMEOUT 300)

nx_test(devicecgi_data_test
  SOURCES ${NX_DCGI_TEST_DIR}/devicecgi_data_test.cpp
  LIBS nx_devicecgi)

nx_test(devicecgi_cache_test
  SOURCES ${NX_DCGI_TEST_DIR}/devicecgi_cache_test.cpp
  LIBS nx_devicecgi)

nx_test(devicecgi_core_test
  SOURCES ${NX_DCGI_TEST_DIR}/devicecgi_core_test.cpp
  # It looks at the slots and the capability record, which only the engine's own header shows.
  LIBS nx_devicecgi_internal
  LABELS "unit;threaded")

nx_fuzzer(devicecgi_sysinfo_fuzz
  SOURCES ${NX_DCGI_TEST_DIR}/devicecgi_sysinfo_fuzz.cpp
  LIBS nx_devicecgi
  SEEDS ${NX_DCGI_TEST_DIR}/fuzz/devicecgi_sysinfo_fuzz
  MAX_LEN 4096)

nx_fuzzer(devicecgi_config_fuzz
  SOURCES ${NX_DCGI_TEST_DIR}/devicecgi_config_fuzz.cpp
  LIBS nx_devicecgi
  SEEDS ${NX_DCGI_TEST_DIR}/fuzz/devicecgi_config_fuzz
  MAX_LEN 4096)

nx_fuzzer(devicecgi_page_fuzz
  SOURCES ${NX_DCGI_TEST_DIR}/devicecgi_page_fuzz.cpp
  LIBS nx_devicecgi
  SEEDS ${NX_DCGI_TEST_DIR}/fuzz/devicecgi_page_fuzz
  MAX_LEN 65536)

# The replies the driver reads (input states, motion windows, form values) and
# the capability cache file: past a large page and a grown cache file.
nx_fuzzer(devicecgi_reply_fuzz
  SOURCES ${NX_DCGI_TEST_DIR}/devicecgi_reply_fuzz.cpp
  LIBS nx_devicecgi_internal
  SEEDS ${NX_DCGI_TEST_DIR}/fuzz/devicecgi_reply_fuzz
  MAX_LEN 132000)
nx_fuzzer(devicecgi_capcache_fuzz
  SOURCES ${NX_DCGI_TEST_DIR}/devicecgi_capcache_fuzz.cpp
  LIBS nx_devicecgi
  SEEDS ${NX_DCGI_TEST_DIR}/fuzz/devicecgi_capcache_fuzz
  MAX_LEN 263000)

nx_test(devicecgi_commands_lab_test
  SOURCES ${NX_DCGI_TEST_DIR}/devicecgi_commands_lab_test.cpp
  LIBS nx_devicecgi nx_lab
  LABELS "lab;threaded")

nx_test(devicecgi_upgrade_steps_test
  SOURCES ${NX_DCGI_TEST_DIR}/devicecgi_upgrade_steps_test.cpp
  LIBS nx_devicecgi_internal)

nx_test(devicecgi_ftptree_lab_test
  SOURCES ${NX_DCGI_TEST_DIR}/devicecgi_ftptree_lab_test.cpp
  LIBS nx_devicecgi_internal nx_servermanager nx_lab
  LABELS lab)

nx_test(devicecgi_upgrade_lab_test
  SOURCES ${NX_DCGI_TEST_DIR}/devicecgi_upgrade_lab_test.cpp
  LIBS nx_devicecgi nx_lab
  LABELS lab threaded)
