# Discovery datagram codec: unit table and fuzzer.
nx_test(drm_packet_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/drm_packet_test.cpp LIBS nx_servermanager)
nx_fuzzer(drm_packet_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/drm_packet_fuzz.cpp LIBS nx_servermanager
          SEEDS ${CMAKE_CURRENT_LIST_DIR}/fuzz/drm_packet)
