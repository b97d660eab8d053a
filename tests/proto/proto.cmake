# The wire formats beneath the protocol modules: tables of fields, replies and
# encodings, and a fuzz target for the readers of outside input.
nx_test(proto_wire_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/proto_wire_test.cpp LIBS nx_proto LABELS unit)
# Past the longest header any caller hands the readers (20000 bytes).
nx_fuzzer(proto_wire_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/proto_wire_fuzz.cpp LIBS nx_proto
          SEEDS ${CMAKE_CURRENT_LIST_DIR}/fuzz/wire MAX_LEN 20100)
