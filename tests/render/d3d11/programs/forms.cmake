# The simplified forms of the R3D programs, as name:stage:text:entry rows
# (texts in this folder): the Windows test of the Direct3D 11 back end
# embeds the text as it is, the GL tests convert each row to GLSL.
set(VORN_WINE_FORMS_DIR ${CMAKE_CURRENT_LIST_DIR})
set(VORN_WINE_FORMS
    vs3d:vert:r3d_forms.hlsl:vs3d ps3d:frag:r3d_forms.hlsl:ps3d vs3dg:vert:r3d_forms.hlsl:vs3dg
    ps3dg:frag:r3d_forms.hlsl:ps3dg vs2d:vert:r3d_forms.hlsl:vs2d ps2d:frag:r3d_forms.hlsl:ps2d
    vs2dc:vert:r3d_forms.hlsl:vs2dc)
