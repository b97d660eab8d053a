# Older-generation driver benchmark: the configuration round trip of 16
# simulated older devices at once through one driver, against the same
# devices one after another.
list(APPEND NX_BENCH_LIBS nx_devicecgi nx_lab)
