# The conversion of HLSL program texts into a table of GLSL 4.50 programs,
# as a function: the GL back end makes its own table with it, and a test
# may make another of other texts (its rows are then found through the
# lookup the test names, never through the device's own).
#
#   vorn_gl_program_table(
#     OUTPUT <file.cpp>     the C++ source of the table, to add to a target
#     FOLDER <folder>       where each NAME.glsl (and NAME.spv) is kept
#     HLSL <folder>         where the rows' HLSL texts are
#     HEADER <header>       included by the source: declares ROW, FIND and ALL
#     ROW <type>            the row type: {name, stage, text}
#     FIND <function>       const ROW* FIND(const char* name), null for none
#     ALL <function>        const ROW* ALL(int* count), the rows in order
#     [DX9]                 the texts are of the Direct3D 9 profiles
#     PROGRAMS <rows...>)   name:stage:text:entry[:macro], stage vert or frag;
#                           a macro is defined to 1 for the row's conversion
#
# Each row is one entry point of a text (several rows may share a text),
# converted at build time by convert_program.cmake; any refusal fails the
# build.
find_program(VORN_GLSLANG glslangValidator REQUIRED)
find_program(VORN_SPIRV_CROSS spirv-cross REQUIRED)

function(vorn_gl_program_table)
  cmake_parse_arguments(PARSE_ARGV 0 arg "DX9" "OUTPUT;FOLDER;HLSL;HEADER;ROW;FIND;ALL" "PROGRAMS")
  set(scripts ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  file(MAKE_DIRECTORY ${arg_FOLDER})
  set(glsl_files "")
  foreach(row ${arg_PROGRAMS})
    string(REPLACE ":" ";" parts ${row})
    list(GET parts 0 name)
    list(GET parts 1 stage)
    list(GET parts 2 text)
    list(GET parts 3 entry)
    set(macro "")
    list(LENGTH parts fields)
    if(fields GREATER 4)
      list(GET parts 4 macro)
    endif()
    add_custom_command(
      OUTPUT ${arg_FOLDER}/${name}.glsl
      COMMAND ${CMAKE_COMMAND} -DGLSLANG=${VORN_GLSLANG} -DSPIRV_CROSS=${VORN_SPIRV_CROSS}
              -DTEXT=${arg_HLSL}/${text} -DNAME=${name} -DENTRY=${entry} -DSTAGE=${stage} -DOUT=${arg_FOLDER}
              -DMACRO=${macro} -DDX9=${arg_DX9}
              -P ${scripts}/convert_program.cmake
      DEPENDS ${arg_HLSL}/${text} ${scripts}/convert_program.cmake
      COMMENT "Converting program ${name} of ${text}"
      VERBATIM)
    list(APPEND glsl_files ${arg_FOLDER}/${name}.glsl)
  endforeach()
  add_custom_command(
    OUTPUT ${arg_OUTPUT}
    COMMAND ${CMAKE_COMMAND} -DOUT=${arg_OUTPUT} -DDIR=${arg_FOLDER} "-DPROGRAMS=${arg_PROGRAMS}"
            -DHEADER=${arg_HEADER} -DROW=${arg_ROW} -DFIND=${arg_FIND} -DALL=${arg_ALL} -P
            ${scripts}/embed_programs.cmake
    DEPENDS ${glsl_files} ${scripts}/embed_programs.cmake ${scripts}/../../cmake/embed_text.cmake
    COMMENT "Embedding the GL programs of ${arg_OUTPUT}"
    VERBATIM)
endfunction()
