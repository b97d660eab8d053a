# The DNS bench runs dnsmasq in a lab namespace: it needs the lab library,
# also in trees built without the tests.
if(NOT TARGET nx_lab)
  add_library(nx_lab STATIC ${PROJECT_SOURCE_DIR}/tests/lab/Lab.cpp)
  target_include_directories(nx_lab PUBLIC ${PROJECT_SOURCE_DIR}/tests/lab)
endif()
list(APPEND NX_BENCH_LIBS nx_lab resolv)
