# HTTP request benchmark: the SDK's agent against libcurl's multi interface,
# both on one lighttpd on loopback. libcurl is the yardstick only; without it
# the SDK side still runs.
find_package(CURL QUIET)
list(APPEND NX_BENCH_LIBS nx_servermanager)
if(CURL_FOUND)
  list(APPEND NX_BENCH_LIBS CURL::libcurl)
  target_compile_definitions(nx_bench PRIVATE NX_BENCH_HAVE_CURL=1)
endif()
