# The firmware upgrade: the dialog and the main window's command against
# upgradeable simulated devices of both generations in a lab, under a real
# toolkit main loop whose application object is the program's own.
if(NX_HAVE_APP)
  nx_test(app_upgrade_gui_test SOURCES app/main_gui_main.cpp app/upgrade_gui_test.cpp LIBS nx_app nx_lab
          LABELS "gui;lab" TIMEOUT 300)
  target_include_directories(app_upgrade_gui_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/servermanager)
endif()
