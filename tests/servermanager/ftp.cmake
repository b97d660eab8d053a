# FTP operations: the readers of server text (tables and fuzzers) and the
# operations against a real FTP server (pyftpdlib in the device simulator)
# in the lab.
set(NX_FTP_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})

nx_test(ftp_parser_test
  SOURCES ${NX_FTP_TEST_DIR}/ftp_parser_test.cpp
  LIBS nx_servermanager_internal
  LABELS unit)

nx_test(ftp_engine_test
  SOURCES ${NX_FTP_TEST_DIR}/ftp_engine_test.cpp
  LIBS nx_servermanager
  LABELS "unit;threaded")

nx_test(ftp_lab_test
  SOURCES ${NX_FTP_TEST_DIR}/ftp_lab_test.cpp
  LIBS nx_servermanager nx_lab
  LABELS "lab;threaded")

# The readers are compiled into the fuzzers so that their coverage guides them.
nx_fuzzer(ftp_reply_fuzz
  SOURCES ${NX_FTP_TEST_DIR}/ftp_reply_fuzz.cpp ${NX_servermanager_SRC_DIR}/FtpReply.cpp
  LIBS nx_servermanager_internal
  SEEDS ${NX_FTP_TEST_DIR}/fuzz/ftp_reply
  MAX_LEN 131100)
nx_fuzzer(ftp_list_fuzz
  SOURCES ${NX_FTP_TEST_DIR}/ftp_list_fuzz.cpp ${NX_servermanager_SRC_DIR}/FtpList.cpp
  LIBS nx_servermanager_internal
  SEEDS ${NX_FTP_TEST_DIR}/fuzz/ftp_list
  MAX_LEN 65600)
