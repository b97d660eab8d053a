# Discovery benchmark: the engine against the device simulator in a lab.
# The plain loop reads replies with the engine's private packet codec.
list(APPEND NX_BENCH_LIBS nx_servermanager_internal nx_lab)
