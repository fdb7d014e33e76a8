# Writes a C++ source holding the converted programs as text.
#   cmake -DOUT=file.cpp -DDIR=folder -DPROGRAMS="name:stage:text:entry;..." -P embed_programs.cmake
# Each name.glsl in DIR becomes one row under its name; stage is vert or
# frag. The text and entry of a row (what it was converted from) are not
# read here.
set(rows "")
set(texts "")
foreach(row ${PROGRAMS})
  string(REPLACE ":" ";" parts ${row})
  list(GET parts 0 name)
  list(GET parts 1 stage)
  file(READ ${DIR}/${name}.glsl glsl)
  string(FIND "${glsl}" ")vorn_glsl\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${name}.glsl holds the text's own delimiter")
  endif()
  string(APPEND texts "constexpr char k_${name}[] = R\"vorn_glsl(${glsl})vorn_glsl\";\n")
  if(stage STREQUAL "vert")
    set(stage_name k_rd_vertex_stage)
  else()
    set(stage_name k_rd_pixel_stage)
  endif()
  string(APPEND rows "    {\"${name}\", ${stage_name}, k_${name}},\n")
endforeach()
file(WRITE ${OUT}.new "// Made when the program is built from render/shaders/; do not edit.
#include \"render/gl/gl_programs.h\"

#include <cstring>

namespace {

${texts}
const gl_program_text k_programs[] = {
${rows}};

}  // namespace

const gl_program_text* gl_program_find(const char* name) {
  for (const gl_program_text& p : k_programs)
    if (std::strcmp(p.name, name) == 0) return &p;
  return nullptr;
}

const gl_program_text* gl_programs(int* count) {
  *count = int(sizeof k_programs / sizeof k_programs[0]);
  return k_programs;
}
")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
