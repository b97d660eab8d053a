# The access-information dialog under the program's own application object,
# over real keepers of simulated cameras in a lab with the DDNS simulator.
if(NX_HAVE_APP)
  nx_test(app_access_gui_test SOURCES app/main_gui_main.cpp app/access_gui_test.cpp LIBS nx_app nx_lab
          LABELS "gui;lab" TIMEOUT 240)
  target_include_directories(app_access_gui_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/ddnsclient)
endif()
# The waits on the GUI thread inside a modal loop opened from OnInit, as the
# program runs.
if(NX_HAVE_APP)
  nx_test(app_modal_oninit_test SOURCES app/access_oninit_test.cpp LIBS nx_app LABELS gui)
endif()
