# Discovery datagram codec: unit table and fuzzer. The parser's source is
# compiled into the fuzzer so that libFuzzer sees its coverage.
nx_test(drm_packet_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/drm_packet_test.cpp LIBS nx_servermanager)
nx_fuzzer(drm_packet_fuzz
          SOURCES ${CMAKE_CURRENT_LIST_DIR}/drm_packet_fuzz.cpp
                  ${PROJECT_SOURCE_DIR}/sdk/servermanager/src/DRMPacket_Parse.cpp
          LIBS nx_servermanager
          SEEDS ${CMAKE_CURRENT_LIST_DIR}/fuzz/drm_packet MAX_LEN 4200)
# The codec's header is the module's own, beside its sources.
foreach(t drm_packet_test drm_packet_fuzz_replay drm_packet_fuzz)
  if(TARGET ${t})
    target_include_directories(${t} PRIVATE ${PROJECT_SOURCE_DIR}/sdk/servermanager/src)
  endif()
endforeach()
