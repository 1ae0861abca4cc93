# Every header of src/ compiles on its own: target halvex-header-check
# compiles, for each header, a file that includes that header alone, with the
# flags of the library that owns the header's folder. A batch of the unity
# build hides a header that leans on what an earlier file of its batch
# included; this does not. Not part of "all": scripts/test builds it.
# A header goes with the first entry whose folder (or file) holds it.
set(halvex_header_owners
    # Qt's strings, for the Qt dialogs and the shell.
    platform/file_names_qt.h halvex_dialogs
    platform halvex_platform
    core halvex_core
    decoder halvex_decoder
    rawconverterlib halvex_rawconverterlib
    controls halvex_controls
    raw_converter/browse halvex_thumbnails
    raw_converter/state halvex_app_state
    raw_converter/dialogs halvex_dialogs
    raw_converter/folder_tree halvex_browser
    raw_converter/app halvex_shell
    raw_converter/side_panel halvex_shell
    raw_converter/strip halvex_shell)

add_custom_target(halvex-header-check)
file(GLOB_RECURSE halvex_all_headers CONFIGURE_DEPENDS RELATIVE ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/src/*.h)
set(halvex_unowned_headers ${halvex_all_headers})
while(halvex_header_owners)
  list(POP_FRONT halvex_header_owners folder owner)
  set(headers ${halvex_unowned_headers})
  list(FILTER headers INCLUDE REGEX "^${folder}(/|$)")
  list(FILTER halvex_unowned_headers EXCLUDE REGEX "^${folder}(/|$)")
  if(NOT headers OR NOT TARGET ${owner})
    continue()
  endif()
  set(units)
  foreach(header IN LISTS headers)
    set(unit ${CMAKE_BINARY_DIR}/header_check/${header}.cpp)
    # Written only when it changes, so a new configure compiles nothing again.
    file(CONFIGURE OUTPUT ${unit} CONTENT "#include \"${header}\"\n")
    list(APPEND units ${unit})
  endforeach()
  string(MAKE_C_IDENTIFIER "${folder}" name)
  add_library(halvex_header_check_${name} OBJECT EXCLUDE_FROM_ALL ${units})
  set_target_properties(halvex_header_check_${name} PROPERTIES UNITY_BUILD OFF)
  target_compile_options(halvex_header_check_${name} PRIVATE -Werror)
  # The owner's interface (include folders, definitions, the toolkits) and
  # its own settings; built after it, so that its generated headers exist.
  target_link_libraries(halvex_header_check_${name} PRIVATE ${owner})
  target_include_directories(halvex_header_check_${name} PRIVATE $<TARGET_PROPERTY:${owner},INCLUDE_DIRECTORIES>)
  target_compile_definitions(halvex_header_check_${name} PRIVATE $<TARGET_PROPERTY:${owner},COMPILE_DEFINITIONS>)
  add_dependencies(halvex_header_check_${name} ${owner})
  add_dependencies(halvex-header-check halvex_header_check_${name})
endwhile()

# A header in a folder no library owns would go unchecked.
if(halvex_unowned_headers)
  message(FATAL_ERROR "header_check.cmake: no library named for the folders of ${halvex_unowned_headers}")
endif()
