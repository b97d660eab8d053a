# The TLS socket layer against openssl s_server, lighttpd (mod_openssl) and bare TCP peers on
# loopback. Needs the Debian packages openssl, lighttpd and lighttpd-mod-openssl.
set(nx_tls_dir ${CMAKE_CURRENT_SOURCE_DIR}/transfer)
# The tests look inside the records (accepted list, socket, TLS object).
nx_test(tls_test SOURCES ${nx_tls_dir}/tls_test.cpp ${nx_tls_dir}/TlsPeers.cpp LIBS nx_transfer_internal
        LABELS unit threaded TIMEOUT 120)
# Stepped connections against a Python TLS echo peer (tls_echo.py).
nx_test(tls_async_test SOURCES ${nx_tls_dir}/tls_async_test.cpp ${nx_tls_dir}/TlsPeers.cpp LIBS nx_transfer
        LABELS unit TIMEOUT 120)
# One test spends the connect budget in the record itself.
target_include_directories(tls_async_test PRIVATE ${PROJECT_SOURCE_DIR}/sdk/transfer/src)
