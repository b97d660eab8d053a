# Discovery datagram codec: unit table and fuzzer. The parser's source is
# compiled into the fuzzer so that libFuzzer sees its coverage.
# The codec's header is the module's own, beside its sources.
nx_test(drm_packet_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/drm_packet_test.cpp LIBS nx_servermanager_internal)
nx_fuzzer(drm_packet_fuzz
          SOURCES ${CMAKE_CURRENT_LIST_DIR}/drm_packet_fuzz.cpp
                  ${NX_servermanager_SRC_DIR}/DRMPacket_Parse.cpp
          LIBS nx_servermanager_internal
          SEEDS ${CMAKE_CURRENT_LIST_DIR}/fuzz/drm_packet MAX_LEN 4200)
