# The UPnP control point: readers and framing without a network, the lab against miniupnpd and
# the scripted gateway, and fuzz targets for every reader of gateway input.
set(nx_upnpcp_dir ${CMAKE_CURRENT_LIST_DIR})
set(nx_upnpcp_private ${CMAKE_CURRENT_LIST_DIR}/../../sdk/upnpcp/src)

nx_test(upnpcp_test SOURCES ${nx_upnpcp_dir}/upnpcp_test.cpp LIBS nx_upnpcp LABELS unit)
target_include_directories(upnpcp_test PRIVATE ${nx_upnpcp_private})
nx_test(upnpcp_lab_test SOURCES ${nx_upnpcp_dir}/upnpcp_lab_test.cpp LIBS nx_upnpcp nx_lab LABELS "lab;threaded"
        TIMEOUT 300)
target_include_directories(upnpcp_lab_test PRIVATE ${nx_upnpcp_private})

# Inputs above the largest reply the control point keeps (a description of 64 KiB).
foreach(f ssdp desc soap notify)
  nx_fuzzer(upnpcp_${f}_fuzz SOURCES ${nx_upnpcp_dir}/upnpcp_${f}_fuzz.cpp LIBS nx_upnpcp
            SEEDS ${nx_upnpcp_dir}/fuzz/${f} MAX_LEN 70000)
  nx_fuzzer_quiet_test(upnpcp_${f}_fuzz ${nx_upnpcp_dir}/fuzz/${f})
  foreach(t upnpcp_${f}_fuzz upnpcp_${f}_fuzz_replay)
    if(TARGET ${t})
      target_include_directories(${t} PRIVATE ${nx_upnpcp_private})
    endif()
  endforeach()
endforeach()
