# The HTTP client against a scripted exact-byte peer on loopback, real peers (lighttpd with
# mod_auth and a chunked CGI, tinyproxy with Basic authentication), a lab name server, and its
# parsers' fuzzers.
set(nx_http_dir ${CMAKE_CURRENT_SOURCE_DIR}/transfer)
add_library(nx_scriptserver STATIC ${nx_http_dir}/ScriptServer.cpp)
target_link_libraries(nx_scriptserver PUBLIC Threads::Threads)
# The stream-mode test reads the maker's lines out of the client record.
nx_test(http_client_test SOURCES ${nx_http_dir}/http_client_test.cpp ${nx_http_dir}/TlsPeers.cpp
        LIBS nx_transfer_internal nx_scriptserver LABELS unit TIMEOUT 180)
nx_test(http_client_peers_test SOURCES ${nx_http_dir}/http_client_peers_test.cpp ${nx_http_dir}/TlsPeers.cpp
        LIBS nx_transfer LABELS unit TIMEOUT 180)
nx_test(http_client_dns_lab_test SOURCES ${nx_http_dir}/http_client_dns_lab_test.cpp LIBS nx_transfer nx_lab
        LABELS lab TIMEOUT 120)
# Through squid with Digest and Basic proxy logins (Debian package squid).
nx_test(http_client_squid_lab_test SOURCES ${nx_http_dir}/http_client_squid_lab_test.cpp LIBS nx_transfer nx_lab
        LABELS lab TIMEOUT 120)
# The parsers' sources go into the fuzzers so that libFuzzer sees their coverage.
# Input limits past each parser's own: a whole answer stream, one challenge line.
set(nx_http_answer_max 16384)
set(nx_http_challenge_max 2048)
foreach(f answer challenge)
  nx_fuzzer(http_${f}_fuzz
    SOURCES ${nx_http_dir}/http_${f}_fuzz.cpp ${NX_transfer_SRC_DIR}/HTTPClientAnswer.cpp
            ${NX_transfer_SRC_DIR}/HTTPClientHeaderValue.cpp
            ${NX_transfer_SRC_DIR}/HTTPClientRequestText.cpp
    LIBS nx_transfer_internal
    SEEDS ${nx_http_dir}/fuzz/http_${f}
    MAX_LEN ${nx_http_${f}_max})
endforeach()
# The engine's states over a socket pair: header, chunks and body split across real reads.
nx_fuzzer(http_engine_fuzz SOURCES ${nx_http_dir}/http_engine_fuzz.cpp LIBS nx_transfer_internal
          SEEDS ${nx_http_dir}/fuzz/http_engine MAX_LEN 70000)
