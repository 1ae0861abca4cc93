# The camera tables are generated from the data files at build time.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(CAMERA_TABLES_DIR ${CMAKE_CURRENT_BINARY_DIR}/generated)
set(CAMERA_TABLES_SCRIPT ${CMAKE_SOURCE_DIR}/tools/camera_tables/generate_camera_tables.py)
set(CAMERA_TABLES_DATA
    ${CMAKE_SOURCE_DIR}/data/supported-cameras.tsv
    ${CMAKE_SOURCE_DIR}/data/camera-profiles.tsv
    ${CMAKE_SOURCE_DIR}/data/camera-profile-geometry.tsv)
add_custom_command(
  OUTPUT ${CAMERA_TABLES_DIR}/camera_records_table.cpp ${CAMERA_TABLES_DIR}/camera_profiles_table.cpp
  COMMAND Python3::Interpreter ${CAMERA_TABLES_SCRIPT} ${CAMERA_TABLES_DATA} ${CAMERA_TABLES_DIR}
  DEPENDS ${CAMERA_TABLES_SCRIPT} ${CAMERA_TABLES_DATA}
  COMMENT "Generating the camera tables"
  VERBATIM)
target_sources(halvex_rawconverterlib PRIVATE
  ${CAMERA_TABLES_DIR}/camera_records_table.cpp
  ${CAMERA_TABLES_DIR}/camera_profiles_table.cpp)
