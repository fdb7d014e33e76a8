# Writes the C++ source of the Direct3D 9 program text (k_hlsl), the text
# as it stands.
#   cmake -DOUT=file.cpp -DTEXT=file.hlsl -P embed_text.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/embed_text.cmake)
set(texts "")
vorn_append_raw_text(texts ${TEXT} k_text vorn_hlsl)
file(WRITE ${OUT}.new "// Made when the program is built from its HLSL text; do not edit.
#include \"render/d3d9/backend.h\"

namespace {

${texts}
}  // namespace

const char* const k_hlsl = k_text;
const uint32_t k_hlsl_bytes = uint32_t(sizeof k_text - 1);
")
file(COPY_FILE ${OUT}.new ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.new)
