# Discovery benchmark: the engine against the device simulator in a lab.
if(NOT TARGET nx_lab)
  add_library(nx_lab STATIC ${PROJECT_SOURCE_DIR}/tests/lab/Lab.cpp)
  target_include_directories(nx_lab PUBLIC ${PROJECT_SOURCE_DIR}/tests/lab)
  target_compile_definitions(nx_lab PUBLIC NX_DEVSIM_PATH="${PROJECT_SOURCE_DIR}/tests/devsim/devsim.py")
endif()
# The plain loop reads replies with the engine's private packet codec.
list(APPEND NX_BENCH_LIBS nx_servermanager_internal nx_lab)
