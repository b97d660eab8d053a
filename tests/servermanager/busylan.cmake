# Discovery on a busy LAN, in the lab: in the sanitizer trees, and once more
# optimised and without sanitizers (built in the AddressSanitizer tree only),
# since an instrumented worker drains bursts at another pace than a fast one.
nx_test(drm_busy_lan_lab_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/drm_busy_lan_lab_test.cpp
        LIBS nx_servermanager nx_lab LABELS "lab;threaded" TIMEOUT 300)

if(NX_SANITIZE MATCHES "address")
  # The few SDK sources the engine needs, built again with release options.
  file(GLOB nx_rel_srcs CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/sdk/common/src/*.cpp
       ${PROJECT_SOURCE_DIR}/sdk/oslayer/src/*.cpp)
  file(GLOB nx_rel_drm CONFIGURE_DEPENDS
       ${PROJECT_SOURCE_DIR}/sdk/servermanager/src/DRM*.cpp)
  add_library(nx_drm_release STATIC ${nx_rel_srcs} ${nx_rel_drm}
              ${PROJECT_SOURCE_DIR}/sdk/servermanager/src/SchedulerTick.cpp)
  target_include_directories(nx_drm_release PUBLIC
    ${PROJECT_SOURCE_DIR}/sdk/common/include ${PROJECT_SOURCE_DIR}/sdk/oslayer/include
    ${PROJECT_SOURCE_DIR}/sdk/servermanager/include
    PRIVATE ${PROJECT_SOURCE_DIR}/sdk/oslayer/src ${PROJECT_SOURCE_DIR}/sdk/servermanager/src)
  find_package(Threads REQUIRED)
  target_link_libraries(nx_drm_release PUBLIC Threads::Threads)

  add_executable(drm_busy_lan_release_test ${CMAKE_CURRENT_LIST_DIR}/drm_busy_lan_lab_test.cpp
                 ${PROJECT_SOURCE_DIR}/tests/lab/Lab.cpp ${PROJECT_SOURCE_DIR}/tests/support/TestSupport.cpp
                 ${PROJECT_SOURCE_DIR}/tests/support/DiagSink.cpp)
  target_include_directories(drm_busy_lan_release_test PRIVATE
    ${PROJECT_SOURCE_DIR}/tests/lab ${PROJECT_SOURCE_DIR}/tests/support)
  target_compile_definitions(drm_busy_lan_release_test PRIVATE
    NX_DEVSIM_PATH="${PROJECT_SOURCE_DIR}/tests/devsim/devsim.py"
    NX_SOURCE_DIR="${PROJECT_SOURCE_DIR}" NX_BINARY_DIR="${PROJECT_BINARY_DIR}")
  target_link_libraries(drm_busy_lan_release_test PRIVATE nx_drm_release GTest::gtest GTest::gtest_main)
  foreach(t nx_drm_release drm_busy_lan_release_test)
    set_property(TARGET ${t} PROPERTY COMPILE_OPTIONS -O2 -DNDEBUG -Wall -Wextra -Werror -fno-strict-aliasing)
    set_property(TARGET ${t} PROPERTY LINK_OPTIONS "")
  endforeach()
  add_test(NAME drm_busy_lan_release_test COMMAND drm_busy_lan_release_test)
  set_tests_properties(drm_busy_lan_release_test PROPERTIES LABELS "lab" TIMEOUT 300
                       ENVIRONMENT "${NX_TEST_ENVIRONMENT}")
endif()
