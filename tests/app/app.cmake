# The application's utilities, debug log and worker threads (no display),
# and its resources and dialogs under a real toolkit main loop (label gui:
# test.sh runs them under Xvfb and they write PNGs to screenshots/).
if(NX_HAVE_APP)
  nx_test(app_utility_test SOURCES app/utility_test.cpp LIBS nx_app)
  nx_test(app_settings_test SOURCES app/settings_test.cpp LIBS nx_app)
  nx_test(app_debuglog_test SOURCES app/debuglog_test.cpp LIBS nx_app LABELS "unit;threaded")
  nx_test(app_threadhelper_test SOURCES app/threadhelper_test.cpp LIBS nx_app LABELS "unit;threaded")
  nx_test(app_gui_test SOURCES app/gui_main.cpp app/resources_test.cpp app/wait_test.cpp
          LIBS nx_app LABELS gui TIMEOUT 300)
endif()
if(NX_HAVE_APP)
  nx_test(app_keeper_text_test SOURCES app/keeper_text_test.cpp LIBS nx_app)
endif()
if(NX_HAVE_APP)
  nx_test(app_keeper_ddns_lab_test SOURCES app/keeper_ddns_lab_test.cpp LIBS nx_app nx_lab
          LABELS "lab;threaded" TIMEOUT 240)
  target_include_directories(app_keeper_ddns_lab_test PRIVATE ${PROJECT_SOURCE_DIR}/tests/ddnsclient)
endif()
if(NX_HAVE_APP)
  nx_test(app_keeper_jobs_lab_test SOURCES app/keeper_jobs_lab_test.cpp LIBS nx_app nx_lab
          LABELS "lab;threaded" TIMEOUT 300)
endif()
if(NX_HAVE_APP)
  nx_test(app_keeper_jobs_gui_test SOURCES app/gui_main.cpp app/keeper_jobs_gui_test.cpp
          app/keeper_jobs_apply_gui_test.cpp LIBS nx_app nx_lab LABELS "gui;lab" TIMEOUT 180)
  # The native notice is closed through GTK's own call.
  find_library(NX_GTK3_LIBRARY NAMES gtk-3 libgtk-3.so.0 REQUIRED)
  target_link_libraries(app_keeper_jobs_gui_test PRIVATE ${NX_GTK3_LIBRARY})
endif()
if(NX_HAVE_APP)
  nx_fuzzer(keeper_reply_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/keeper_reply_fuzz.cpp LIBS nx_app
            SEEDS ${CMAKE_CURRENT_LIST_DIR}/fuzz/keeper_reply MAX_LEN 4096)
endif()
# The access texts, links, status words and the desktop page (no display; the
# page written as another user needs root for its mount namespace).
if(NX_HAVE_APP)
  nx_test(app_access_helper_test SOURCES app/access_helper_test.cpp LIBS nx_app)
endif()
