# The DNS bench runs dnsmasq in a lab namespace.
list(APPEND NX_BENCH_LIBS nx_lab resolv)
