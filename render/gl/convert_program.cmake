# Turns one entry point of the HLSL program text into GLSL 4.50.
#   cmake -DGLSLANG=... -DSPIRV_CROSS=... -DTEXT=file.hlsl -DNAME=entry -DSTAGE=vert|frag
#         -DOUT=folder -P convert_program.cmake
# VORN_SPIRV gives the vertex inputs their fixed locations. A pixel
# program's position w is Direct3D's clip w (GL's is its
# reciprocal). Without inherited bindings the combined samplers would all
# read unit 0; without the base-instance option an instance index would add
# the draw's first instance twice. A refusal by either tool fails the
# build with the tool's text.
set(front_flags -D -V -S ${STAGE} -e ${NAME} -DVORN_SPIRV)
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
