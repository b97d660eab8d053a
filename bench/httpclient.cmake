# The HTTP client's synchronous GET against libcurl's easy interface on one lighttpd.
find_package(CURL QUIET)
list(APPEND NX_BENCH_LIBS nx_transfer)
