# Fuzz targets for local files read as outside input: the resolver
# configuration and the language file (both read through a file the target
# writes into a private temporary folder).
set(nx_oif_dir ${CMAKE_CURRENT_LIST_DIR})
# Past the 1025-byte value buffer; the language file counts 255 bytes only.
nx_fuzzer(resolvconf_fuzz SOURCES ${nx_oif_dir}/resolvconf_fuzz.cpp LIBS nx_oslayer
          SEEDS ${nx_oif_dir}/fuzz/resolvconf MAX_LEN 8192)
nx_fuzzer(content_language_fuzz SOURCES ${nx_oif_dir}/content_language_fuzz.cpp LIBS nx_oslayer
          SEEDS ${nx_oif_dir}/fuzz/content_language MAX_LEN 1024)
foreach(t resolvconf_fuzz resolvconf_fuzz_replay content_language_fuzz content_language_fuzz_replay)
  if(TARGET ${t})
    target_include_directories(${t} PRIVATE ${PROJECT_SOURCE_DIR}/tests/fuzz)
  endif()
endforeach()
