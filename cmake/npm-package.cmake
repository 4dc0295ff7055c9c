# uvo_npm_package(<name@version> <sha512> <folder> <tarball variable>): fetches
# one npm package with the ordinary npm client (`npm pack`, no install
# scripts) into <folder> of the build tree, once, and stops the configure
# unless the tarball's SHA-512 is <sha512>. Sets <tarball variable> to the
# tarball's path.
function(uvo_npm_package spec sha512 folder out)
  string(REGEX REPLACE "^@" "" file_stem "${spec}")
  string(REPLACE "/" "-" file_stem "${file_stem}")
  string(REPLACE "@" "-" file_stem "${file_stem}")
  set(tarball ${folder}/${file_stem}.tgz)
  if(NOT EXISTS ${tarball})
    find_program(UVO_NPM npm NO_CMAKE_FIND_ROOT_PATH)
    if(NOT UVO_NPM)
      message(FATAL_ERROR "The build fetches ${spec} with npm, which is not installed")
    endif()
    file(MAKE_DIRECTORY ${folder})
    message(STATUS "Fetching ${spec}")
    execute_process(
      COMMAND ${UVO_NPM} pack ${spec} --ignore-scripts --pack-destination ${folder}
      WORKING_DIRECTORY ${folder}
      RESULT_VARIABLE fetched
      OUTPUT_VARIABLE log ERROR_VARIABLE log)
    if(NOT fetched EQUAL 0 OR NOT EXISTS ${tarball})
      message(FATAL_ERROR "Fetching ${spec} failed:\n${log}")
    endif()
  endif()
  file(SHA512 ${tarball} actual)
  if(NOT actual STREQUAL sha512)
    message(FATAL_ERROR "${spec}: SHA-512 ${actual}, expected ${sha512}; remove ${tarball} to fetch it again")
  endif()
  set(${out} ${tarball} PARENT_SCOPE)
endfunction()
