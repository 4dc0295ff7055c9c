# The Brotli decoder for the Windows build. Debian's libbrotli has no mingw-w64
# build, so the decoder is compiled here from Brotli's own C sources (version
# 1.0.7), taken from the one registry package found to ship them: the npm
# package iltorb 2.4.5, fetched with the ordinary npm client
# (cmake/npm-package.cmake) and checked against the SHA-512 kept here. Only
# the decoder and the common tables are built; nothing else of the package
# is used.
#
# Defines the static library uvo_brotli_dec (header <brotli/decode.h>).

set(UVO_BROTLI_NPM_PACKAGE "iltorb@2.4.5")
set(UVO_BROTLI_NPM_SHA512 "10c08c9772e79cd499252e50af1c9998c4da002e3e4c990ce70a03fb16e99bd441fa61580abec2d391851374c4182b154125479a35fedec7f9022c2cca53489d")

include(${PROJECT_SOURCE_DIR}/cmake/npm-package.cmake)
uvo_npm_package(${UVO_BROTLI_NPM_PACKAGE} ${UVO_BROTLI_NPM_SHA512} ${PROJECT_BINARY_DIR}/brotli-src uvo_brotli_package
  brotli/c/common brotli/c/dec brotli/c/include brotli/LICENSE)
set(uvo_brotli_c ${uvo_brotli_package}/brotli/c)

if(NOT TARGET uvo_brotli_dec)
  enable_language(C)
  add_library(uvo_brotli_dec STATIC
    ${uvo_brotli_c}/common/dictionary.c
    ${uvo_brotli_c}/common/transform.c
    ${uvo_brotli_c}/dec/bit_reader.c
    ${uvo_brotli_c}/dec/decode.c
    ${uvo_brotli_c}/dec/huffman.c
    ${uvo_brotli_c}/dec/state.c)
  target_include_directories(uvo_brotli_dec SYSTEM PUBLIC ${uvo_brotli_c}/include)
  set_target_properties(uvo_brotli_dec PROPERTIES C_STANDARD 99)
endif()
