# XML parse and walk against expat, the yardstick only (libexpat1-dev).
list(APPEND NX_BENCH_LIBS nx_xml)
find_library(NX_EXPAT_LIB expat)
find_path(NX_EXPAT_INCLUDE expat.h)
if(NX_EXPAT_LIB AND NX_EXPAT_INCLUDE)
  list(APPEND NX_BENCH_LIBS ${NX_EXPAT_LIB})
  target_include_directories(nx_bench PRIVATE ${NX_EXPAT_INCLUDE})
  target_compile_definitions(nx_bench PRIVATE NX_BENCH_HAVE_EXPAT=1)
endif()
