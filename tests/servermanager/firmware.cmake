# Firmware files: the reader's table of generated files and its fuzzer. The
# reader's sources are compiled into the fuzzer so that libFuzzer sees them.
set(NX_FIRMWARE_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
set(NX_FIRMWARE_SRC_DIR ${NX_servermanager_SRC_DIR})

nx_test(firmware_file_test
  SOURCES ${NX_FIRMWARE_TEST_DIR}/firmware_file_test.cpp
  LIBS nx_servermanager_internal
  LABELS unit)

nx_fuzzer(firmware_file_fuzz
  SOURCES ${NX_FIRMWARE_TEST_DIR}/firmware_file_fuzz.cpp
          ${NX_FIRMWARE_SRC_DIR}/FirmwareFile_ReadInfo.cpp
          ${NX_FIRMWARE_SRC_DIR}/FirmwareFile_TextHeader.cpp
          ${NX_FIRMWARE_SRC_DIR}/FirmwareFile_Source.cpp
          ${NX_FIRMWARE_SRC_DIR}/FirmwareFile_Util.cpp
  LIBS nx_servermanager_internal
  SEEDS ${NX_FIRMWARE_TEST_DIR}/fuzz/firmware_file
  MAX_LEN 1048700)
