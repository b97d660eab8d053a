# Discovery benchmark: the engine against the device simulator in a lab.
list(APPEND NX_BENCH_LIBS nx_servermanager nx_lab)
# The plain loop reads replies with the engine's private packet codec.
target_include_directories(nx_bench PRIVATE ${PROJECT_SOURCE_DIR}/sdk/servermanager/src)
