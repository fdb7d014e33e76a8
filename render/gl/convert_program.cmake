# Turns one entry point of an HLSL program text into GLSL 4.50, kept as
# NAME.glsl (the name the device creates it by; several programs may share
# a text, each its own entry point).
#   cmake -DGLSLANG=... -DSPIRV_CROSS=... -DTEXT=file.hlsl -DNAME=name -DENTRY=entry
#         -DSTAGE=vert|frag -DOUT=folder [-DMACRO=name] [-DDX9=ON] -P convert_program.cmake
# MACRO is defined to 1 (the section of a text the row takes); DX9 reads
# the text as of the Direct3D 9 profiles (tex2D, tex2Dlod, clip, discard
# as those profiles have them), which the front end converts only so.
# VORN_SPIRV gives the vertex inputs their fixed locations. A pixel
# program's position w is Direct3D's clip w (GL's is its
# reciprocal). Without inherited bindings the combined samplers would all
# read unit 0; without the base-instance option an instance index would add
# the draw's first instance twice. A refusal by either tool fails the
# build with the tool's text.
set(front_flags -D -V -S ${STAGE} -e ${ENTRY} -DVORN_SPIRV)
if(MACRO)
  list(APPEND front_flags -D${MACRO}=1)
endif()
if(DX9)
  list(APPEND front_flags --hlsl-dx9-compatible)
endif()
if(STAGE STREQUAL "frag")
  list(APPEND front_flags --hlsl-dx-position-w)
endif()
execute_process(COMMAND ${GLSLANG} ${front_flags} -o ${OUT}/${NAME}.spv ${TEXT}
                RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "program ${NAME}: the HLSL front end refused the text:\n${said}")
endif()
execute_process(COMMAND ${SPIRV_CROSS} --version 450 --no-es --combined-samplers-inherit-bindings
                        --no-support-nonzero-baseinstance ${OUT}/${NAME}.spv --output ${OUT}/${NAME}.glsl
                RESULT_VARIABLE status OUTPUT_VARIABLE said ERROR_VARIABLE said)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "program ${NAME}: the GLSL conversion failed:\n${said}")
endif()
