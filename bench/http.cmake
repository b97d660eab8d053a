# HTTP request benchmark: the SDK's agent against libcurl's multi interface,
# both on one lighttpd on loopback. libcurl is the yardstick only; without it
# the SDK side still runs.
find_package(CURL QUIET)
list(APPEND NX_BENCH_LIBS nx_servermanager)
# Its veth setting runs lighttpd in a lab host.
if(NOT TARGET nx_lab)
  add_library(nx_lab STATIC ${PROJECT_SOURCE_DIR}/tests/lab/Lab.cpp)
  target_include_directories(nx_lab PUBLIC ${PROJECT_SOURCE_DIR}/tests/lab)
  target_compile_definitions(nx_lab PUBLIC NX_DEVSIM_PATH="${PROJECT_SOURCE_DIR}/tests/devsim/devsim.py")
endif()
list(APPEND NX_BENCH_LIBS nx_lab)
if(CURL_FOUND)
  list(APPEND NX_BENCH_LIBS CURL::libcurl)
  target_compile_definitions(nx_bench PRIVATE NX_BENCH_HAVE_CURL=1)
endif()
