# OS synchronisation primitives, threads, message queue and worker pool.
nx_test(sync_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sync_test.cpp
        LIBS nx_oslayer_internal LABELS unit threaded)
nx_test(thread_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/thread_test.cpp
        LIBS nx_oslayer_internal LABELS unit threaded)
