# Linked list, batch allocator and size-class pool; calendar time and the
# small memory, file and text utilities.
nx_test(list_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/list_test.cpp LIBS nx_oslayer LABELS unit)
nx_test(allocator_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/allocator_test.cpp LIBS nx_oslayer
        LABELS unit)
nx_test(time_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/time_test.cpp LIBS nx_oslayer LABELS unit)
nx_test(util_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/util_test.cpp LIBS nx_oslayer LABELS unit)
