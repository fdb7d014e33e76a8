# For the scripts that embed program texts in C++ sources:
#   vorn_append_raw_text(<variable> <file> <constant> <delimiter>)
# appends to <variable> a definition of <constant> as a raw string literal
# holding <file> as it stands. A file that holds the literal's own end
# (<delimiter> then a quote) fails the build instead of cutting the text.
function(vorn_append_raw_text variable file constant delimiter)
  file(READ ${file} text)
  string(FIND "${text}" ")${delimiter}\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${file} holds the text's own delimiter")
  endif()
  set(${variable} "${${variable}}constexpr char ${constant}[] = R\"${delimiter}(${text})${delimiter}\";\n" PARENT_SCOPE)
endfunction()
