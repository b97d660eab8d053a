# The whole program as a user meets it: the real executable in a lab of a
# small office (and on a LAN of a thousand devices), driven by a person
# stand-in loaded into it that clicks and types through the X server.
if(NX_HAVE_APP)
  add_library(nx_walkthrough_driver SHARED app/walkthrough_driver.cpp app/walkthrough_smart.cpp
              app/walkthrough_manual.cpp app/walkthrough_devices.cpp)
  find_package(X11 REQUIRED)
  target_link_libraries(nx_walkthrough_driver PRIVATE nx_wx X11::X11)
  target_compile_definitions(nx_walkthrough_driver PRIVATE NX_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # Loaded into a program whose sanitizer runtime it must not need.
  target_compile_options(nx_walkthrough_driver PRIVATE -fno-sanitize=all)
  target_link_options(nx_walkthrough_driver PRIVATE -fno-sanitize=all)
  nx_test(app_walkthrough_test SOURCES app/walkthrough_test.cpp app/walkthrough_smart_checks.cpp
          app/walkthrough_manual_checks.cpp app/walkthrough_devices_checks.cpp LIBS nx_app nx_lab LABELS "gui;lab" TIMEOUT 600)
  target_compile_definitions(app_walkthrough_test PRIVATE NX_NEXARO2_PATH="$<TARGET_FILE:nexaro2>"
                             NX_WALK_DRIVER_PATH="$<TARGET_FILE:nx_walkthrough_driver>")
  target_include_directories(app_walkthrough_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/servermanager)
  add_dependencies(app_walkthrough_test nexaro2 nx_walkthrough_driver)
endif()
