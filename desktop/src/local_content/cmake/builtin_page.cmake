# uvo_embed_builtin_page(<out-var>): the rules that Brotli-compress the
# built-in page (hors-ligne/index.html) with the build machine's brotli and
# carry the result as the bytes `index_html_br`; sets <out-var> to the
# generated source file. Both backends serve the page from these bytes
# through local_content.cpp, and the end-to-end check compares it with
# UVO_BUILTIN_PAGE_SOURCE.
set(UVO_EMBED_BYTES_SCRIPT ${PROJECT_SOURCE_DIR}/cmake/embed_bytes.cmake)

function(uvo_embed_builtin_page out)
  find_program(UVO_BROTLI brotli REQUIRED)
  set(page ${PROJECT_SOURCE_DIR}/hors-ligne/index.html)
  set(compressed ${CMAKE_CURRENT_BINARY_DIR}/index.html.br)
  set(source ${CMAKE_CURRENT_BINARY_DIR}/embedded_page.cpp)
  # --no-copy-stat: the output gets the time of its writing, not the page's,
  # so that the build sees it up to date and does not compress it again.
  add_custom_command(
    OUTPUT ${compressed}
    COMMAND ${UVO_BROTLI} --best --force --no-copy-stat --output=${compressed} ${page}
    DEPENDS ${page}
    COMMENT "Compressing the built-in page"
    VERBATIM)
  add_custom_command(
    OUTPUT ${source}
    COMMAND ${CMAKE_COMMAND} -DOUTPUT=${source} -DNAMESPACE=uvo::local_content::embedded -DSYMBOLS=index_html_br -DINPUTS=${compressed}
            -P ${UVO_EMBED_BYTES_SCRIPT}
    DEPENDS ${compressed} ${UVO_EMBED_BYTES_SCRIPT}
    COMMENT "Embedding the built-in page"
    VERBATIM)
  set(UVO_BUILTIN_PAGE_SOURCE ${page} CACHE INTERNAL "")
  set(${out} ${source} PARENT_SCOPE)
endfunction()
