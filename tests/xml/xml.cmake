# The XML element processor: parsing, reading, editing, the documents a UPnP
# gateway serves, and fuzz targets for reading and for edit sequences.
set(nx_xml_dir ${CMAKE_CURRENT_LIST_DIR})
set(nx_xml_private ${CMAKE_CURRENT_LIST_DIR}/../../sdk/xml/src)

nx_test(xml_parse_test SOURCES ${nx_xml_dir}/xml_parse_test.cpp LIBS nx_xml LABELS unit)
target_include_directories(xml_parse_test PRIVATE ${nx_xml_private})
nx_test(xml_edit_test SOURCES ${nx_xml_dir}/xml_edit_test.cpp LIBS nx_xml LABELS unit)
target_include_directories(xml_edit_test PRIVATE ${nx_xml_private})
