# The network keeper and its probes: detection over a configuration fake,
# and, in the lab, the Linux provider, the alias address, ping and discovery.
if(NX_HAVE_APP)
  nx_test(app_netkeeper_test SOURCES app/netprobe_test.cpp app/netkeeper_test.cpp LIBS nx_app
          LABELS "unit;threaded")
endif()
if(NX_HAVE_APP)
  nx_test(app_netkeeper_lab_test SOURCES app/netkeeper_lab_test.cpp LIBS nx_app nx_lab LABELS "lab;threaded"
          TIMEOUT 180)
  target_include_directories(app_netkeeper_lab_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/upnpcp)
endif()
if(NX_HAVE_APP)
  nx_fuzzer(netprobe_packet_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/netprobe_packet_fuzz.cpp LIBS nx_app
            SEEDS ${CMAKE_CURRENT_LIST_DIR}/fuzz/netprobe_packet MAX_LEN 2048)
endif()
# The Linux provider's netlink and route readers, fed any bytes.
if(NX_HAVE_APP)
  nx_fuzzer(netconfig_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/netconfig_fuzz.cpp LIBS nx_app
            SEEDS ${CMAKE_CURRENT_LIST_DIR}/fuzz/netconfig MAX_LEN 65600)
endif()
