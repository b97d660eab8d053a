# HTTP request operation and device command operations: scripted loopback
# peers, lighttpd (Basic and Digest for real), the device simulator in the
# lab, and the reply-header parser's fuzzer.
set(NX_HTTP_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})

nx_test(http_request_test
  SOURCES ${NX_HTTP_TEST_DIR}/http_request_test.cpp
  LIBS nx_servermanager
  LABELS "unit;threaded")
