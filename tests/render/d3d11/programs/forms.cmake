# The simplified forms of the R3D programs, as name:stage:text:entry rows
# (texts in this folder): the Windows test of the Direct3D 11 back end
# embeds the text as it is, the GL tests convert each row to GLSL.
set(VORN_WINE_FORMS_DIR ${CMAKE_CURRENT_LIST_DIR})
set(VORN_WINE_FORMS
    vs3d:vert:r3d_forms.hlsl:vs3d ps3d:frag:r3d_forms.hlsl:ps3d vs3dg:vert:r3d_forms.hlsl:vs3dg
    ps3dg:frag:r3d_forms.hlsl:ps3dg vs2d:vert:r3d_forms.hlsl:vs2d ps2d:frag:r3d_forms.hlsl:ps2d
    vs2dc:vert:r3d_forms.hlsl:vs2dc)

# vorn_wine_forms_hlsl(OUT): a command in the calling folder's build tree
# that embeds the forms' texts as HLSL in the table of
# tests/render/d3d11/wine_forms.h; OUT is set to the source it makes. The
# Direct3D 11 back end's Windows test and the Direct3D 9 frame benchmark
# under wine (bench/wine) both embed them so.
function(vorn_wine_forms_hlsl out)
  set(folder ${CMAKE_CURRENT_BINARY_DIR}/wine_forms)
  file(MAKE_DIRECTORY ${folder})
  set(texts "")
  foreach(row ${VORN_WINE_FORMS})
    string(REPLACE ":" ";" parts ${row})
    list(GET parts 2 text)
    list(APPEND texts ${VORN_WINE_FORMS_DIR}/${text})
  endforeach()
  list(REMOVE_DUPLICATES texts)
  set(embed ${CMAKE_SOURCE_DIR}/render/gl/embed_programs.cmake)
  add_custom_command(
    OUTPUT ${folder}/wine_forms_hlsl.cpp
    COMMAND ${CMAKE_COMMAND} -DOUT=${folder}/wine_forms_hlsl.cpp -DTEXTS=${VORN_WINE_FORMS_DIR}
            "-DPROGRAMS=${VORN_WINE_FORMS}" -DHEADER=tests/render/d3d11/wine_forms.h -DROW=wine_form
            -DFIND=wine_form_find -DALL=wine_forms -P ${embed}
    DEPENDS ${texts} ${embed} ${CMAKE_SOURCE_DIR}/cmake/embed_text.cmake
    COMMENT "Embedding the simplified forms of the R3D programs"
    VERBATIM)
  set(${out} ${folder}/wine_forms_hlsl.cpp PARENT_SCOPE)
endfunction()
