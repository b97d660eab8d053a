# Sockets, network utilities, the own DNS client and the resolver configuration.
set(nx_net_dir ${CMAKE_CURRENT_SOURCE_DIR}/oslayer)
nx_test(socket_test SOURCES ${nx_net_dir}/socket_test.cpp LIBS nx_oslayer)
nx_test(netutil_test SOURCES ${nx_net_dir}/netutil_test.cpp LIBS nx_oslayer)
nx_test(resolvconf_test SOURCES ${nx_net_dir}/resolvconf_test.cpp LIBS nx_oslayer)
nx_test(dns_lab_test SOURCES ${nx_net_dir}/dns_lab_test.cpp LIBS nx_oslayer nx_lab LABELS lab TIMEOUT 120)
nx_fuzzer(dns_reply_fuzz SOURCES ${nx_net_dir}/dns_reply_fuzz.cpp LIBS nx_oslayer
          SEEDS ${nx_net_dir}/fuzz/dns_reply MAX_LEN 65600)
