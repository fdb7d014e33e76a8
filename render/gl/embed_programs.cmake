# Writes a C++ source holding program texts, as a table of rows.
#   cmake -DOUT=file.cpp -DDIR=folder -DPROGRAMS="name:stage:text:entry;..."
#         [-DHEADER=header -DROW=type -DFIND=function -DALL=function] [-DTEXTS=folder]
#         -P embed_programs.cmake
# Each row is one program under its name; stage is vert or frag. Its text is
# the converted NAME.glsl in DIR; with TEXTS, the row's own text in TEXTS as
# it stands (kept once however many rows use it), for a compiler that takes
# the text itself. The rows are of type ROW ({name, stage, text}), declared
# with the lookups FIND (by name) and ALL (every row) in HEADER; without
# them, the GL device's own table (render/gl/gl_programs.h).
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/embed_text.cmake)
if(NOT HEADER)
  set(HEADER render/gl/gl_programs.h)
  set(ROW gl_program_text)
  set(FIND gl_program_find)
  set(ALL gl_programs)
endif()
set(rows "")
set(texts "")
set(seen "")
foreach(row ${PROGRAMS})
  string(REPLACE ":" ";" parts ${row})
  list(GET parts 0 name)
  list(GET parts 1 stage)
  list(GET parts 2 text)
  if(TEXTS)
    string(MAKE_C_IDENTIFIER ${text} constant)
    set(constant k_text_${constant})
    set(file ${TEXTS}/${text})
  else()
    set(constant k_${name})
    set(file ${DIR}/${name}.glsl)
  endif()
  if(NOT constant IN_LIST seen)
    list(APPEND seen ${constant})
    vorn_append_raw_text(texts ${file} ${constant} vorn_glsl)
  endif()
  if(stage STREQUAL "vert")
    set(stage_name k_rd_vertex_stage)
  else()
    set(stage_name k_rd_pixel_stage)
  endif()
  string(APPEND rows "    {\"${name}\", ${stage_name}, ${constant}},\n")
endforeach()
file(WRITE ${OUT}.new "// Made when the program is built from its HLSL texts; do not edit.
#include \"${HEADER}\"

#include <cstring>

namespace {

${texts}
const ${ROW} k_programs[] = {
${rows}};

}  // namespace

const ${ROW}* ${FIND}(const char* name) {
  for (const ${ROW}& p : k_programs)
    if (std::strcmp(p.name, name) == 0) return &p;
  return nullptr;
}

const ${ROW}* ${ALL}(int* count) {
  *count = int(sizeof k_programs / sizeof k_programs[0]);
  return k_programs;
}
")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
