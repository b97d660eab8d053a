# Fuzz targets for what the upgrade's reboot wait and the discovery worker
# read from outside: raw ICMP datagrams, the ping program's output, a
# discovery datagram after its parser, and a firmware file's version header.
set(NX_OIF_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})

# Limits: the 1024-byte ICMP receive buffer, 255-byte output lines, the
# discovery datagram buffer, the 255 bytes read of a version header.
nx_fuzzer(icmp_reply_fuzz SOURCES ${NX_OIF_TEST_DIR}/icmp_reply_fuzz.cpp LIBS nx_servermanager_internal
          SEEDS ${NX_OIF_TEST_DIR}/fuzz/icmp_reply MAX_LEN 1100)
nx_fuzzer(ping_output_fuzz SOURCES ${NX_OIF_TEST_DIR}/ping_output_fuzz.cpp LIBS nx_servermanager_internal
          SEEDS ${NX_OIF_TEST_DIR}/fuzz/ping_output MAX_LEN 4096)
nx_fuzzer(drm_worker_fuzz SOURCES ${NX_OIF_TEST_DIR}/drm_worker_fuzz.cpp LIBS nx_servermanager_internal
          SEEDS ${NX_OIF_TEST_DIR}/fuzz/drm_worker MAX_LEN 300)
nx_fuzzer(firmware_version_fuzz SOURCES ${NX_OIF_TEST_DIR}/firmware_version_fuzz.cpp LIBS nx_servermanager_internal
          SEEDS ${NX_OIF_TEST_DIR}/fuzz/firmware_version MAX_LEN 1024)
foreach(f icmp_reply_fuzz ping_output_fuzz drm_worker_fuzz firmware_version_fuzz)
  foreach(t ${f} ${f}_replay)
    if(TARGET ${t})
      target_include_directories(${t} PRIVATE ${PROJECT_SOURCE_DIR}/tests/fuzz)
    endif()
  endforeach()
endforeach()
