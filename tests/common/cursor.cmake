# The shared bounded cursor that every parser of outside input reads through.
nx_test(bytecursor_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/bytecursor_test.cpp LIBS nx_common LABELS unit)
