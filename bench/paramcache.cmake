# Parameter cache benchmark: look-up and set on a device object of the
# current-generation driver.
list(APPEND NX_BENCH_LIBS nx_servercontroller_internal)
