# Older-generation driver benchmark: the configuration round trip of 16
# simulated older devices at once through one driver, against the same
# devices one after another.
if(NOT TARGET nx_lab)
  add_library(nx_lab STATIC ${PROJECT_SOURCE_DIR}/tests/lab/Lab.cpp)
  target_include_directories(nx_lab PUBLIC ${PROJECT_SOURCE_DIR}/tests/lab)
endif()
list(APPEND NX_BENCH_LIBS nx_devicecgi nx_lab)
target_compile_definitions(nx_bench PRIVATE NX_DEVICECGI_DEVSIM="${PROJECT_SOURCE_DIR}/tests/devsim/devsim.py")
