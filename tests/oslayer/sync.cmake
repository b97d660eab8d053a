# OS synchronisation primitives, threads, message queue and worker pool.
nx_test(sync_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/sync_test.cpp
        LIBS nx_oslayer LABELS unit threaded)
nx_test(thread_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/thread_test.cpp
        LIBS nx_oslayer LABELS unit threaded)

# gtest_discover_tests flattens a list of labels (threaded becomes a property name), so
# after discovery give these tests both labels again.
set(_nx_sync_fix ${CMAKE_CURRENT_BINARY_DIR}/sync_labels.cmake)
file(WRITE ${_nx_sync_fix} "
foreach(exe sync_test thread_test)
  set(f \"${CMAKE_CURRENT_BINARY_DIR}/\${exe}[1]_tests.cmake\")
  if(EXISTS \"\${f}\")
    file(STRINGS \"\${f}\" lines REGEX \"^add_test\")
    foreach(l IN LISTS lines)
      if(l MATCHES \"^add_test\\\\(\\\\[=\\\\[([^]]+)\\\\]=\\\\]\")
        set_tests_properties(\"\${CMAKE_MATCH_1}\" PROPERTIES LABELS \"unit;threaded\")
      endif()
    endforeach()
  endif()
endforeach()
")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${_nx_sync_fix})
