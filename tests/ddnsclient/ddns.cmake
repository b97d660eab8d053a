# The DDNS client: parsers and derivations without a network, and the whole client against the
# DDNS simulator and a name server in the lab (with Debian's ddclient as a second client).
set(nx_ddns_dir ${CMAKE_CURRENT_SOURCE_DIR}/ddnsclient)
nx_test(ddns_unit_test SOURCES ${nx_ddns_dir}/ddns_unit_test.cpp LIBS nx_ddnsclient LABELS unit)
nx_test(ddns_lab_test SOURCES ${nx_ddns_dir}/ddns_lab_test.cpp LIBS nx_ddnsclient nx_lab LABELS lab TIMEOUT 240)
# The readers of outside input; inputs beyond the 5840-byte reply buffer.
foreach(f checkip answer qrln peanuthull gnudip)
  nx_fuzzer(ddns_${f}_fuzz
    SOURCES ${nx_ddns_dir}/ddns_${f}_fuzz.cpp
    LIBS nx_ddnsclient
    SEEDS ${nx_ddns_dir}/fuzz/ddns_${f}
    MAX_LEN 6000)
  nx_fuzzer_quiet_test(ddns_${f}_fuzz ${nx_ddns_dir}/fuzz/ddns_${f})
endforeach()
