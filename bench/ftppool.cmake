# FTP client against libcurl's FTP on vsftpd, and the request pool against libcurl easy
# transfers on lighttpd; the peers come from the tests' peer library (built with the tests).
if(TARGET nx_transferpeers)
  list(APPEND NX_BENCH_LIBS nx_transfer nx_transferpeers)
  target_compile_definitions(nx_bench PRIVATE NX_BENCH_HAVE_FTPPEERS=1)
endif()
