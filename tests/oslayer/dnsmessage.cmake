# The DNS codec shared by both resolvers.
nx_test(dns_message_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/oslayer/dns_message_test.cpp LIBS nx_oslayer)
