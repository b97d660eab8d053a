# The code catalogue of every SDK header: one name a value unless declared an alias.
nx_test(scode_catalogue_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/scode_catalogue_test.cpp LIBS nx_common LABELS unit)
