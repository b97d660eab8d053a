# Current-generation driver benchmark: a full open, load and commit against
# the device simulator in a lab, over HTTP and HTTPS, beside the same
# exchange made with libcurl's easy interface (the yardstick only).
if(NOT TARGET nx_lab)
  add_library(nx_lab STATIC ${PROJECT_SOURCE_DIR}/tests/lab/Lab.cpp)
  target_include_directories(nx_lab PUBLIC ${PROJECT_SOURCE_DIR}/tests/lab)
endif()
list(APPEND NX_BENCH_LIBS nx_servercontroller_internal nx_lab)
find_package(CURL QUIET)
if(CURL_FOUND)
  list(APPEND NX_BENCH_LIBS CURL::libcurl)
  target_compile_definitions(nx_bench PRIVATE NX_BENCH_DRIVER_CURL=1)
endif()
target_compile_definitions(nx_bench PRIVATE NX_DRIVER_DEVSIM="${PROJECT_SOURCE_DIR}/tests/devsim/devsim.py")
