# The device keeper: the load, the accessors and the DDNS families against
# simulated devices in the lab (no display; a scripted prompt), and the
# connection with its real dialogs under a toolkit main loop.
if(NX_HAVE_APP)
  nx_test(app_keeper_lab_test SOURCES app/keeper_lab_test.cpp LIBS nx_app nx_lab LABELS "lab;threaded"
          TIMEOUT 240)
endif()
