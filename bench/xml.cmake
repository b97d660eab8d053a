# XML parse and walk against expat, the yardstick only (libexpat1-dev).
list(APPEND NX_BENCH_LIBS nx_xml)
find_package(EXPAT QUIET)
if(EXPAT_FOUND)
  list(APPEND NX_BENCH_LIBS EXPAT::EXPAT)
  target_compile_definitions(nx_bench PRIVATE NX_BENCH_HAVE_EXPAT=1)
endif()
