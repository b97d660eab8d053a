# The program a user starts: its start-up (the real executable's launcher,
# the lock, the start-up failures), the main window and its device list,
# under a real toolkit main loop whose application object is the program's
# own; the lab cases run the executable and discovery in lab namespaces.
if(NX_HAVE_APP)
  nx_test(app_main_gui_test SOURCES app/main_gui_main.cpp app/main_startup_test.cpp app/main_list_test.cpp
          app/main_lab_test.cpp LIBS nx_app nx_lab LABELS "gui;lab" TIMEOUT 300)
  target_compile_definitions(app_main_gui_test PRIVATE NX_NEXARO2_PATH="$<TARGET_FILE:nexaro2>")
  add_dependencies(app_main_gui_test nexaro2)
  find_package(X11 REQUIRED)
  target_link_libraries(app_main_gui_test PRIVATE X11::X11)
endif()
