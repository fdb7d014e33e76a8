# Writes a C++ source holding the program texts and any precompiled code.
#   cmake -DOUT=file.cpp -DTEXTS=folder -DCODE=folder-or-empty
#         -DPROGRAMS="name:stage:text:entry:profile;..." -P embed_programs.cmake
# Each text is kept once however many rows use it; a row whose NAME.dxbc is
# in CODE gets that code as bytes. The programs of r3d.hlsl are the R3D
# programs, named "r3d" in the compiler's messages; every other text is
# named after its program.
cmake_policy(SET CMP0057 NEW)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/embed_text.cmake)
set(texts "")
set(codes "")
set(rows "")
set(seen "")
foreach(row ${PROGRAMS})
  string(REPLACE ":" ";" parts ${row})
  list(GET parts 0 name)
  list(GET parts 1 stage)
  list(GET parts 2 text)
  list(GET parts 3 entry)
  list(GET parts 4 profile)
  string(MAKE_C_IDENTIFIER ${text} text_id)
  if(NOT text IN_LIST seen)
    list(APPEND seen ${text})
    vorn_append_raw_text(texts ${TEXTS}/${text} k_text_${text_id} vorn_hlsl)
  endif()
  if(stage STREQUAL "vert")
    set(stage_name k_rd_vertex_stage)
  else()
    set(stage_name k_rd_pixel_stage)
  endif()
  if(text STREQUAL "r3d.hlsl")
    set(source r3d)
    set(r3d 1)
  else()
    set(source ${name})
    set(r3d 0)
  endif()
  set(code_ref "nullptr, 0")
  if(CODE AND EXISTS ${CODE}/${name}.dxbc)
    file(READ ${CODE}/${name}.dxbc bytes HEX)
    string(LENGTH "${bytes}" hex_length)
    if(hex_length EQUAL 0)
      message(FATAL_ERROR "${CODE}/${name}.dxbc is empty")
    endif()
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bytes}")
    string(APPEND codes "constexpr uint8_t k_code_${name}[] = {${bytes}};\n")
    set(code_ref "k_code_${name}, uint32_t(sizeof k_code_${name})")
  endif()
  string(APPEND rows "    {\"${name}\", ${stage_name}, \"${source}\", \"${entry}\", \"${profile}\", k_text_${text_id},\n"
                     "     uint32_t(sizeof k_text_${text_id} - 1), ${code_ref}, ${r3d}},\n")
endforeach()
file(WRITE ${OUT}.new "// Made when the program is built from render/shaders/; do not edit.
#include \"render/d3d11/d3d11_programs.h\"

#include <cstring>

namespace {

${texts}
${codes}
const d3d11_program_text k_programs[] = {
${rows}};

}  // namespace

const d3d11_program_text* d3d11_program_find(const char* name) {
  for (const d3d11_program_text& p : k_programs)
    if (std::strcmp(p.name, name) == 0) return &p;
  return nullptr;
}

const d3d11_program_text* d3d11_programs(int* count) {
  *count = int(sizeof k_programs / sizeof k_programs[0]);
  return k_programs;
}
")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
