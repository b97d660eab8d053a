# FTP operations: the readers of server text (tables and fuzzers) and the
# operations against a real FTP server (pyftpdlib in the device simulator)
# in the lab.
set(NX_FTP_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})
set(NX_FTP_PRIVATE ${PROJECT_SOURCE_DIR}/sdk/servermanager/src)

nx_test(ftp_parser_test
  SOURCES ${NX_FTP_TEST_DIR}/ftp_parser_test.cpp
  LIBS nx_servermanager
  LABELS unit)
target_include_directories(ftp_parser_test PRIVATE ${NX_FTP_PRIVATE})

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
  SOURCES ${NX_FTP_TEST_DIR}/ftp_reply_fuzz.cpp ${NX_FTP_PRIVATE}/FtpReply.cpp
  LIBS nx_servermanager
  SEEDS ${NX_FTP_TEST_DIR}/fuzz/ftp_reply
  MAX_LEN 131100)
nx_fuzzer(ftp_list_fuzz
  SOURCES ${NX_FTP_TEST_DIR}/ftp_list_fuzz.cpp ${NX_FTP_PRIVATE}/FtpList.cpp
  LIBS nx_servermanager
  SEEDS ${NX_FTP_TEST_DIR}/fuzz/ftp_list
  MAX_LEN 65600)
foreach(t ftp_reply_fuzz_replay ftp_reply_fuzz ftp_list_fuzz_replay ftp_list_fuzz)
  if(TARGET ${t})
    target_include_directories(${t} PRIVATE ${NX_FTP_PRIVATE})
  endif()
endforeach()
