# uvo_fuzz_target(<name> SOURCES <harness…> LIBRARIES <libraries…> [INCLUDES <folders…>])
#
# One harness (LLVMFuzzerTestOneInput and the checks it makes), two programs:
#  - with UVO_BUILD_FUZZERS (the fuzz preset, clang): the libFuzzer program
#    bin/<name>, with the address and undefined-behaviour sanitizers;
#  - with UVO_BUILD_TESTS: bin/<name>_replay, the same harness linked to
#    replay.cpp, and the unit test fuzz.replay.<name>, which runs every kept
#    input of desktop/fuzz/seeds/<name> (written by hand) and
#    desktop/fuzz/corpus/<name> (a fuzzer's minimised corpus) through it, so
#    that every input that ever mattered is checked again without a fuzzer.
set(UVO_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})

function(uvo_fuzz_target name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "SOURCES;LIBRARIES;INCLUDES")
  set(kept)
  foreach(folder seeds corpus)
    if(EXISTS ${UVO_FUZZ_DIR}/${folder}/${name})
      list(APPEND kept ${UVO_FUZZ_DIR}/${folder}/${name})
    endif()
  endforeach()
  if(NOT kept)
    message(FATAL_ERROR "fuzz target ${name} has neither seeds nor corpus in ${UVO_FUZZ_DIR}")
  endif()
  if(UVO_BUILD_FUZZERS)
    add_executable(${name} ${arg_SOURCES})
    target_include_directories(${name} PRIVATE ${UVO_FUZZ_DIR} ${arg_INCLUDES})
    target_link_libraries(${name} PRIVATE ${arg_LIBRARIES} uvo_warnings)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
  endif()
  if(UVO_BUILD_TESTS)
    add_executable(${name}_replay ${arg_SOURCES} ${UVO_FUZZ_DIR}/replay.cpp)
    target_include_directories(${name}_replay PRIVATE ${UVO_FUZZ_DIR} ${arg_INCLUDES})
    target_link_libraries(${name}_replay PRIVATE ${arg_LIBRARIES} uvo_warnings)
    add_test(NAME fuzz.replay.${name} COMMAND ${name}_replay ${kept})
    set_tests_properties(fuzz.replay.${name} PROPERTIES LABELS unit)
  endif()
endfunction()
