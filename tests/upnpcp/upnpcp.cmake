# The UPnP control point: readers and framing without a network, the lab against miniupnpd and
# the scripted gateway, and fuzz targets for every reader of gateway input.
set(nx_upnpcp_dir ${CMAKE_CURRENT_LIST_DIR})

nx_test(upnpcp_test SOURCES ${nx_upnpcp_dir}/upnpcp_test.cpp LIBS nx_upnpcp_internal LABELS unit)
nx_test(upnpcp_lab_test SOURCES ${nx_upnpcp_dir}/upnpcp_lab_test.cpp LIBS nx_upnpcp_internal nx_lab
        LABELS "lab;threaded" TIMEOUT 300)

# Inputs above the largest reply the control point keeps (a description of 64 KiB).
foreach(f ssdp desc soap notify)
  nx_fuzzer(upnpcp_${f}_fuzz SOURCES ${nx_upnpcp_dir}/upnpcp_${f}_fuzz.cpp LIBS nx_upnpcp_internal
            SEEDS ${nx_upnpcp_dir}/fuzz/${f} MAX_LEN 70000)
  nx_fuzzer_quiet_test(upnpcp_${f}_fuzz ${nx_upnpcp_dir}/fuzz/${f})
endforeach()
