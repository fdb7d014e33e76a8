# vorn_d3d9_program_text(OUT): a command in the calling folder's build tree
# that embeds the Direct3D 9 program text (render/shaders/r3d_d3d9.hlsl) as
# it stands, by embed_text.cmake; OUT is set to the source it makes. The
# back end's library and the Windows test of it (tests/render/d3d9/wine)
# both embed it so.
function(vorn_d3d9_program_text out)
  set(text ${CMAKE_SOURCE_DIR}/render/shaders/r3d_d3d9.hlsl)
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/programs)
  set(script ${CMAKE_SOURCE_DIR}/render/d3d9/embed_text.cmake)
  file(MAKE_DIRECTORY ${folder})
  add_custom_command(
    OUTPUT ${folder}/d3d9_program_text.cpp
    COMMAND ${CMAKE_COMMAND} -DOUT=${folder}/d3d9_program_text.cpp -DTEXT=${text} -P ${script}
    DEPENDS ${text} ${script} ${CMAKE_SOURCE_DIR}/cmake/embed_text.cmake
    COMMENT "Embedding the Direct3D 9 program text"
    VERBATIM)
  set(${out} ${folder}/d3d9_program_text.cpp PARENT_SCOPE)
endfunction()
