# The device keeper: the load, the accessors and the DDNS families against
# simulated devices in the lab (no display; a scripted prompt), and the
# connection with its real dialogs under a toolkit main loop.
if(NX_HAVE_APP)
  nx_test(app_keeper_lab_test SOURCES app/keeper_lab_test.cpp LIBS nx_app nx_lab LABELS "lab;threaded"
          TIMEOUT 240)
endif()
if(NX_HAVE_APP)
  nx_test(app_keeper_gui_test SOURCES app/gui_main.cpp app/keeper_gui_test.cpp LIBS nx_app nx_lab
          LABELS "gui;lab" TIMEOUT 300)
  # The native question box is answered through GTK's own call.
  find_library(NX_GTK3_LIBRARY NAMES gtk-3 libgtk-3.so.0 REQUIRED)
  target_link_libraries(app_keeper_gui_test PRIVATE ${NX_GTK3_LIBRARY})
endif()
