# The camera tables are generated from the data files at build time.
halvex_generated_tables(halvex_rawconverterlib
  SCRIPT ${CMAKE_SOURCE_DIR}/tools/camera_tables/generate_camera_tables.py
  INPUTS
    ${CMAKE_SOURCE_DIR}/data/supported-cameras.tsv
    ${CMAKE_SOURCE_DIR}/data/camera-profiles.tsv
    ${CMAKE_SOURCE_DIR}/data/camera-profile-geometry.tsv
  OUTPUTS camera_records_table.cpp camera_profiles_table.cpp
  COMMENT "Generating the camera tables")
