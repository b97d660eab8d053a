# The public device API: result mapping, model rules, the name classifier and
# the container without a device; both adapter tables over recording fakes
# and the open's probe order over fake adapters; the whole API against the
# device simulator in a lab.
set(NX_API_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})

nx_test(api_common_test
  SOURCES ${NX_API_TEST_DIR}/api_common_test.cpp
  LIBS nx_servercontroller_internal
  LABELS unit)

nx_test(api_adapter_test
  SOURCES ${NX_API_TEST_DIR}/api_adapter_test.cpp
  LIBS nx_servercontroller_internal
  LABELS "unit;threaded")

foreach(NX_API_LAB_TEST api_devsim_lab_test api_commands_lab_test api_older_lab_test)
  nx_test(${NX_API_LAB_TEST}
    SOURCES ${NX_API_TEST_DIR}/${NX_API_LAB_TEST}.cpp
    LIBS nx_servercontroller_internal nx_lab
    LABELS "lab;threaded"
    TIMEOUT 300)
endforeach()

# Model names, parameter names, boolean words and older values; inputs beyond
# the classifier's 256 characters.
nx_fuzzer(api_text_fuzz
  SOURCES ${NX_API_TEST_DIR}/api_text_fuzz.cpp
  LIBS nx_servercontroller_internal
  SEEDS ${NX_API_TEST_DIR}/fuzz/api_text_fuzz
  MAX_LEN 1024)
