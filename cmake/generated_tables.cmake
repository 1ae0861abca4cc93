# Long tables live as data files; a Python script of tools/ turns each into C++
# at build time, into the target's "generated" folder of the build tree.
#
# halvex_generated_tables(<target> SCRIPT <script> OUTPUTS <file names>
#                         [ARGS <arguments>] [INPUTS <data files>] [DEPENDS <files>] COMMENT <text>)
#
# The script is called as: script ARGS... INPUTS... OUT, where OUT is the path
# of the one output, or the generated folder when there are several. INPUTS and
# DEPENDS make the tables again when they change; ARGS are passed only.
find_package(Python3 REQUIRED COMPONENTS Interpreter)

function(halvex_generated_tables target)
  cmake_parse_arguments(PARSE_ARGV 1 GEN "" "SCRIPT;COMMENT" "OUTPUTS;ARGS;INPUTS;DEPENDS")
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/generated)
  file(MAKE_DIRECTORY ${dir})
  list(TRANSFORM GEN_OUTPUTS PREPEND ${dir}/ OUTPUT_VARIABLE outputs)
  list(LENGTH outputs count)
  if(count EQUAL 1)
    set(out ${outputs})
  else()
    set(out ${dir})
  endif()
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND Python3::Interpreter ${GEN_SCRIPT} ${GEN_ARGS} ${GEN_INPUTS} ${out}
    DEPENDS ${GEN_SCRIPT} ${GEN_INPUTS} ${GEN_DEPENDS}
    COMMENT ${GEN_COMMENT}
    VERBATIM)
  target_sources(${target} PRIVATE ${outputs})
endfunction()
