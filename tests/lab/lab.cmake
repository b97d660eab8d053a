# The lab library (network namespaces, and the device simulator that
# DevSimLab.h starts from the source tree), for the tests and the benchmarks
# alike, so also in trees built without the tests. Declared here only.
include_guard(GLOBAL)
add_library(nx_lab STATIC ${CMAKE_CURRENT_LIST_DIR}/Lab.cpp)
target_include_directories(nx_lab PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_compile_definitions(nx_lab PUBLIC NX_DEVSIM_PATH="${PROJECT_SOURCE_DIR}/tests/devsim/devsim.py")
