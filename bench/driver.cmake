# Current-generation driver benchmark: a full open, load and commit against
# the device simulator in a lab, over HTTP and HTTPS, beside the same
# exchange made with libcurl's easy interface (the yardstick only).
list(APPEND NX_BENCH_LIBS nx_servercontroller_internal nx_lab)
find_package(CURL QUIET)
if(CURL_FOUND)
  list(APPEND NX_BENCH_LIBS CURL::libcurl)
  target_compile_definitions(nx_bench PRIVATE NX_BENCH_DRIVER_CURL=1)
endif()
