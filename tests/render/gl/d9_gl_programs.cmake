# The programs of the Direct3D 9 back end's text that its GL row draws
# with, as rows of vorn_gl_program_table (name:stage:text:entry:macro, the
# macro the section the row compiles), for the tests and the benchmarks.
set(VORN_D9_GL_PROGRAMS
    vs3d9:vert:r3d_d3d9.hlsl:vs3d9:R3D_VS vs3d9nc:vert:r3d_d3d9.hlsl:vs3d9nc:R3D_VS
    ps3d9:frag:r3d_d3d9.hlsl:ps3d9:R3D_PS ps3d9o:frag:r3d_d3d9.hlsl:ps3d9o:R3D_PS
    ps3dmin:frag:r3d_d3d9.hlsl:ps3dmin:R3D_PS vsquad:vert:r3d_d3d9.hlsl:vsquad:R3D_QUAD
    psquad:frag:r3d_d3d9.hlsl:psquad:R3D_QUAD vscol:vert:r3d_d3d9.hlsl:vscol:R3D_DIAG
    pspass:frag:r3d_d3d9.hlsl:pspass:R3D_DIAG_PS vs3d9r10:vert:r3d_d3d9.hlsl:vs3d9r10:R3D_VS
    vsctab:vert:r3d_d3d9.hlsl:vsctab:R3D_VS vspos:vert:r3d_d3d9.hlsl:vspos:R3D_DIAG
    vsid:vert:r3d_d3d9.hlsl:vsid:R3D_DIAG vsprobe:vert:r3d_d3d9.hlsl:vsprobe:R3D_DIAG
    ps2d:frag:r3d_d3d9.hlsl:ps2d:R3D_TG)
