# The reference implementation of the URL Standard as the differential tests'
# oracle (whatwg-url for the whole parser, its tr46 alone for domain-to-ASCII):
# whatwg-url 17.3.0 with the packages it needs, fetched with npm into the
# build folder (each checked against the SHA-512 kept here) and laid out as a
# node_modules folder. Its tr46 is 5.1.1, the release whose tables are
# Unicode 16.0 like ours (see src/url/cmake/unicode_data.cmake): whatwg-url
# 17.3 asks for tr46 7, whose code is the same as 5.1.1's and whose tables are
# Unicode 18.0. Code points newer than 16.0 are disallowed in both, so
# Node's own normalisation, which tr46 calls and which may be newer, decides
# nothing that differs.
#
# Sets UVO_URL_ORACLE_DIR (the folder holding node_modules).

include(${PROJECT_SOURCE_DIR}/cmake/npm-package.cmake)

set(UVO_URL_ORACLE_DIR ${PROJECT_BINARY_DIR}/url-oracle)
set(uvo_oracle_packages
  "whatwg-url@17.3.0|whatwg-url|2b038026ba5ff864e006f70140970fdfcb0c1740ec40a770b46f93c4cda95b8e0fe84e64d210db5ab0e6cae243205d1479fd1a42ad19a09b3ee6823e93c75d86"
  "tr46@5.1.1|tr46|85d1796608d3aa0027b4a924958c34474dcc1b6c7f6d2cd3b64c66211c3fb13355f185ec089d6d7cb017db7961c611c99447f709108e086196c37bc8dc66923f"
  "punycode@2.3.1|punycode|bd8b7b503d54f5683ad77f2c84bb4b3af740bbef03b02fe2945b44547707fb0c9d712a4d136d007d239db9fe8c91115a84be4563b5f5a14ee7295645b5fabc16"
  "webidl-conversions@8.0.1|webidl-conversions|04c84b0ff4b0f866c90b6d42fd48326995f8d673edf1b51383e8d6c837a0edeed8378c4e334e583d221771e0029d756dab2130fcb30295440cb4c67e3c61a9a9"
  "@exodus/bytes@1.16.0|@exodus/bytes|21ca56f38b849f737b113b4d64c9712a17e5e8f79cf2b50d18e4c1b566cad452a1271205029b59c95aef5515418a6009c490a07373f17a9c64756586e035737c")
foreach(entry ${uvo_oracle_packages})
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 spec)
  list(GET fields 1 module)
  list(GET fields 2 sha512)
  uvo_npm_package(${spec} ${sha512} ${UVO_URL_ORACLE_DIR}/packages unpacked)
  # Copied into place (Node resolves a link to its target, where the other
  # packages are not), again whenever the version changes.
  set(module_dir ${UVO_URL_ORACLE_DIR}/node_modules/${module})
  if(NOT EXISTS ${module_dir}/.uvo-package OR NOT EXISTS ${module_dir}/package.json)
    set(previous "")
  else()
    file(READ ${module_dir}/.uvo-package previous)
  endif()
  if(NOT previous STREQUAL spec)
    file(REMOVE_RECURSE ${module_dir})
    file(COPY ${unpacked}/ DESTINATION ${module_dir})
    file(WRITE ${module_dir}/.uvo-package "${spec}")
  endif()
endforeach()
