# Discovery engine: entry points alone, and against the device simulator in the lab.
nx_test(drm_control_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/drm_control_test.cpp LIBS nx_servermanager)
nx_test(drm_control_lab_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/drm_control_lab_test.cpp
        LIBS nx_servermanager nx_lab LABELS "lab;threaded")
