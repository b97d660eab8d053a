# Digests, base64, Blowfish, the DDNS text codec and the text utilities.
# Some tests reach module-private hooks (the published Blowfish core, the
# codec's chosen starting index), hence the module's internal target.

nx_test(digest_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/digest_test.cpp LIBS nx_oslayer LABELS unit)
nx_test(base64_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/base64_test.cpp LIBS nx_oslayer LABELS unit)
nx_test(blowfish_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/blowfish_test.cpp LIBS nx_oslayer_internal
        LABELS unit threaded)
nx_test(strcodec_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/strcodec_test.cpp LIBS nx_oslayer_internal LABELS unit)
nx_test(textutil_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/textutil_test.cpp LIBS nx_oslayer LABELS unit)

nx_fuzzer(base64_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/base64_fuzz.cpp LIBS nx_oslayer
          SEEDS ${CMAKE_CURRENT_LIST_DIR}/fuzz/base64_fuzz MAX_LEN 20100)
nx_fuzzer(strcodec_fuzz SOURCES ${CMAKE_CURRENT_LIST_DIR}/strcodec_fuzz.cpp LIBS nx_oslayer
          SEEDS ${CMAKE_CURRENT_LIST_DIR}/fuzz/strcodec_fuzz MAX_LEN 20100)
