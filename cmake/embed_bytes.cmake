# cmake -DOUTPUT=<file.cpp> -DNAMESPACE=<ns> -DSYMBOLS=name1,name2 -DINPUTS=file1,file2 -P embed_bytes.cmake
#
# Writes a C++ source that defines, for each input file, an array of its bytes
# `<ns>::<name>` and its length `<name>_size`, so that a library carries the
# files inside it (the built-in page, the Linux backend's icons). Run at build
# time.

if(NOT NAMESPACE)
  message(FATAL_ERROR "embed_bytes: no NAMESPACE")
endif()
string(REPLACE "," ";" SYMBOLS "${SYMBOLS}")
string(REPLACE "," ";" INPUTS "${INPUTS}")
list(LENGTH SYMBOLS count)
list(LENGTH INPUTS input_count)
if(NOT count EQUAL input_count)
  message(FATAL_ERROR "embed_bytes: ${count} symbols for ${input_count} inputs")
endif()

set(text "// Generated at build time from the files named below; do not edit.\n#include <cstddef>\n\nnamespace ${NAMESPACE} {\n")
math(EXPR last "${count} - 1")
foreach(i RANGE ${last})
  list(GET SYMBOLS ${i} name)
  list(GET INPUTS ${i} input)
  file(READ "${input}" hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Break the list into lines of 32 bytes (160 characters) for readable diagnostics.
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n" bytes "${bytes}")
  get_filename_component(input_name "${input}" NAME)
  string(APPEND text "\n// ${input_name}\nextern unsigned char const ${name}[];\nextern std::size_t const ${name}_size;\n")
  if(size EQUAL 0)
    string(APPEND text "unsigned char const ${name}[] = { 0 };\nstd::size_t const ${name}_size = 0;\n")
  else()
    string(APPEND text "unsigned char const ${name}[] = {\n${bytes}\n};\nstd::size_t const ${name}_size = ${size};\n")
  endif()
endforeach()
string(APPEND text "\n}  // namespace ${NAMESPACE}\n")

# Rewrite only on change, so that an unchanged input does not rebuild its users.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
