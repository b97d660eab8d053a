# UPnP benchmark: the control point and upnpc on one miniupnpd in a lab.
if(TARGET nx_testsupport)
  list(APPEND NX_BENCH_LIBS nx_upnpcp_internal nx_lab nx_testsupport)
  target_include_directories(nx_bench PRIVATE ${PROJECT_SOURCE_DIR}/tests/upnpcp)
  target_compile_definitions(nx_bench PRIVATE NX_BENCH_UPNP=1)
endif()
