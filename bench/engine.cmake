# The request engine's benchmarks need the server-manager library.
list(APPEND NX_BENCH_LIBS nx_servermanager)
