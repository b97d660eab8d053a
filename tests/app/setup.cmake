# The guided setup: the character rules without a display; the dialog, its
# binding, keys, validators and free-address finder under a real toolkit
# loop whose application object is the program's own, against simulated
# cameras and ARP-answering hosts in lab namespaces.
if(NX_HAVE_APP)
  nx_test(app_setup_check_test SOURCES app/setup_check_test.cpp LIBS nx_app)
  nx_test(app_setup_gui_test SOURCES app/main_gui_main.cpp app/setup_restrict_test.cpp app/setup_binder_lab_test.cpp
          app/setup_finder_lab_test.cpp app/setup_flow_lab_test.cpp LIBS nx_app nx_lab LABELS "gui;lab" TIMEOUT 300)
  nx_test(app_setuppages_gui_test SOURCES app/main_gui_main.cpp app/setuppages_pppoe_ports_test.cpp
          app/setuppages_ddns_test.cpp app/setuppages_wireless_test.cpp LIBS nx_app nx_lab LABELS "gui;lab" TIMEOUT 400)
  target_include_directories(app_setuppages_gui_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/ddnsclient)
endif()
