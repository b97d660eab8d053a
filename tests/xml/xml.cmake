# The XML element processor: parsing, reading, editing, the documents a UPnP
# gateway serves, and fuzz targets for reading and for edit sequences.
set(nx_xml_dir ${CMAKE_CURRENT_LIST_DIR})

nx_test(xml_parse_test SOURCES ${nx_xml_dir}/xml_parse_test.cpp LIBS nx_xml_internal LABELS unit)
nx_test(xml_edit_test SOURCES ${nx_xml_dir}/xml_edit_test.cpp LIBS nx_xml_internal LABELS unit)
# The expat differential: generated documents, Python's expat the oracle.
nx_test(xml_expat_test SOURCES ${nx_xml_dir}/xml_expat_test.cpp LIBS nx_xml LABELS unit)
nx_test(xml_upnp_test SOURCES ${nx_xml_dir}/xml_upnp_test.cpp LIBS nx_xml LABELS unit)
nx_test(xml_upnp_lab_test SOURCES ${nx_xml_dir}/xml_upnp_lab_test.cpp LIBS nx_xml nx_lab LABELS lab TIMEOUT 120)

# Inputs above the largest text a caller gives the parser (a UPnP reply
# buffer holds 5999 bytes).
nx_fuzzer(xml_read_fuzz SOURCES ${nx_xml_dir}/xml_read_fuzz.cpp LIBS nx_xml SEEDS ${nx_xml_dir}/fuzz/read
          MAX_LEN 16384)
nx_fuzzer(xml_edit_fuzz SOURCES ${nx_xml_dir}/xml_edit_fuzz.cpp LIBS nx_xml_internal SEEDS ${nx_xml_dir}/fuzz/edit
          MAX_LEN 8192)
