# The blocking FTP client, the HTTP/1.0 client and the request pool against pyftpdlib, vsftpd,
# lighttpd (mod_auth), tinyproxy and a scripted FTP stub on loopback; the connect time-out in a
# lab host whose packets are dropped. Needs python3-pyftpdlib, vsftpd, lighttpd, tinyproxy, nftables.
set(nx_ftppool_dir ${CMAKE_CURRENT_SOURCE_DIR}/transfer)
add_library(nx_transferpeers STATIC ${nx_ftppool_dir}/TransferPeers.cpp ${nx_ftppool_dir}/TlsPeers.cpp)
target_include_directories(nx_transferpeers PUBLIC ${nx_ftppool_dir})
target_link_libraries(nx_transferpeers PUBLIC nx_testsupport)
# The reply readers' table looks at the client's own parsers.
nx_test(ftpclient_test SOURCES ${nx_ftppool_dir}/ftp_test.cpp LIBS nx_transfer_internal nx_transferpeers
        LABELS unit threaded TIMEOUT 180)
nx_test(simplehttp_test SOURCES ${nx_ftppool_dir}/simplehttp_test.cpp LIBS nx_transfer nx_transferpeers nx_lab
        LABELS lab threaded TIMEOUT 180)
# The listing table looks inside the request record.
nx_test(requestpool_test SOURCES ${nx_ftppool_dir}/requestpool_test.cpp LIBS nx_transfer_internal nx_transferpeers
        LABELS unit threaded TIMEOUT 180)
# Seeds include one input longer than each parser's own limit, so libFuzzer's length goes past it.
nx_fuzzer(ftpreply_fuzz SOURCES ${nx_ftppool_dir}/ftpreply_fuzz.cpp LIBS nx_transfer_internal
          SEEDS ${nx_ftppool_dir}/fuzz/ftpreply_fuzz MAX_LEN 70000)
nx_fuzzer(httpheader_fuzz SOURCES ${nx_ftppool_dir}/httpheader_fuzz.cpp LIBS nx_transfer
          SEEDS ${nx_ftppool_dir}/fuzz/httpheader_fuzz MAX_LEN 16400)
nx_test(pool_devsim_test SOURCES ${nx_ftppool_dir}/pool_devsim_test.cpp LIBS nx_transfer nx_transferpeers nx_lab
        LABELS lab TIMEOUT 120)
# The HTTP/1.0 client's receive loop and the pool's read over a socket pair (past the pool's
# 200 KiB receive buffer), and the FTP client's reply judgement and data path with the fuzz
# target in the worker's place.
nx_fuzzer(pool_http_fuzz SOURCES ${nx_ftppool_dir}/pool_http_fuzz.cpp LIBS nx_transfer_internal
          SEEDS ${nx_ftppool_dir}/fuzz/pool_http_fuzz MAX_LEN 270000)
nx_fuzzer(ftpclient_fuzz SOURCES ${nx_ftppool_dir}/ftpclient_fuzz.cpp LIBS nx_transfer_internal
          SEEDS ${nx_ftppool_dir}/fuzz/ftpclient_fuzz MAX_LEN 100000)
