# Device information, the upgrade support, the upgrade operation and its
# facade: parsers and local parts alone, then against the device simulator
# in the lab. The parsers' sources are compiled into the fuzzer so that
# libFuzzer sees them.
set(NX_UPGRADE_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
set(NX_UPGRADE_SRC_DIR ${NX_servermanager_SRC_DIR})

nx_test(devinfo_parse_test
  SOURCES ${NX_UPGRADE_TEST_DIR}/devinfo_parse_test.cpp
  LIBS nx_servermanager_internal
  LABELS unit)

nx_test(upgrade_support_test
  SOURCES ${NX_UPGRADE_TEST_DIR}/upgrade_support_test.cpp
  LIBS nx_servermanager
  LABELS "unit;threaded")
target_include_directories(upgrade_support_test PRIVATE ${NX_UPGRADE_TEST_DIR})

nx_fuzzer(devinfo_reply_fuzz
  SOURCES ${NX_UPGRADE_TEST_DIR}/devinfo_reply_fuzz.cpp
          ${NX_UPGRADE_SRC_DIR}/Upgrade_CommFunc.cpp
          ${NX_UPGRADE_SRC_DIR}/SMO_GetDeviceInfoHttp.cpp
  LIBS nx_servermanager_internal
  SEEDS ${NX_UPGRADE_TEST_DIR}/fuzz/devinfo_reply
  MAX_LEN 10300)

nx_test(upgrade_lab_test
  SOURCES ${NX_UPGRADE_TEST_DIR}/upgrade_lab_test.cpp
  LIBS nx_servermanager nx_lab
  LABELS "lab;threaded"
  TIMEOUT 180)
target_include_directories(upgrade_lab_test PRIVATE ${NX_UPGRADE_TEST_DIR})

nx_fuzzer(upgrade_image_fuzz
  SOURCES ${NX_UPGRADE_TEST_DIR}/upgrade_image_fuzz.cpp
          ${NX_UPGRADE_SRC_DIR}/Upgrade_FlashImage.cpp
  LIBS nx_servermanager
  SEEDS ${NX_UPGRADE_TEST_DIR}/fuzz/upgrade_image
  MAX_LEN 65600)
