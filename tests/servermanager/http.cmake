# HTTP request operation and device command operations: scripted loopback
# peers, lighttpd (Basic and Digest for real), the device simulator in the
# lab, and the reply-header parser's fuzzer.
set(NX_HTTP_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})

nx_test(http_request_test
  SOURCES ${NX_HTTP_TEST_DIR}/http_request_test.cpp
  LIBS nx_servermanager
  LABELS "unit;threaded")

# The parser's source is compiled into the fuzzer so that libFuzzer sees its coverage.
nx_fuzzer(http_header_fuzz
  SOURCES ${NX_HTTP_TEST_DIR}/http_header_fuzz.cpp ${NX_servermanager_SRC_DIR}/HttpHeader.cpp
  LIBS nx_servermanager_internal
  SEEDS ${NX_HTTP_TEST_DIR}/fuzz/http_header
  MAX_LEN 20100)

# The whole reply through the engine: header limit 20000, fixed buffers up to
# 2042 bytes, growing buffers up to 40960 bytes.
nx_fuzzer(engine_reply_fuzz
  SOURCES ${NX_HTTP_TEST_DIR}/engine_reply_fuzz.cpp
  LIBS nx_servermanager
  SEEDS ${NX_HTTP_TEST_DIR}/fuzz/engine_reply
  MAX_LEN 82000)

nx_test(http_lighttpd_test
  SOURCES ${NX_HTTP_TEST_DIR}/http_lighttpd_test.cpp
  LIBS nx_servermanager
  LABELS "unit;threaded")

nx_test(devcmd_devsim_lab_test
  SOURCES ${NX_HTTP_TEST_DIR}/devcmd_devsim_lab_test.cpp
  LIBS nx_servermanager_internal nx_lab
  LABELS "lab;threaded")

nx_test(devcmd_buffer_test
  SOURCES ${NX_HTTP_TEST_DIR}/devcmd_buffer_test.cpp
  LIBS nx_servermanager
  LABELS "unit;threaded")

nx_test(http_header_test
  SOURCES ${NX_HTTP_TEST_DIR}/http_header_test.cpp
  LIBS nx_servermanager)
