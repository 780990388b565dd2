# The HTTPS trust anchors are a build input: a PEM bundle (Debian's ca-certificates file by
# default) embedded as bytes, so a running launcher never reads the machine's certificate store.
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/embed_bytes.cmake")

function(orvane_write_trusted_roots bundle_file out_file)
  if(NOT EXISTS "${bundle_file}" OR IS_DIRECTORY "${bundle_file}")
    message(FATAL_ERROR "ORVANE_TRUSTED_ROOTS_FILE: no file at ${bundle_file} (package ca-certificates)")
  endif()
  file(STRINGS "${bundle_file}" begin_lines REGEX "^-----BEGIN CERTIFICATE-----")
  list(LENGTH begin_lines count)
  if(count EQUAL 0)
    message(FATAL_ERROR "ORVANE_TRUSTED_ROOTS_FILE: ${bundle_file} holds no PEM certificate")
  endif()
  set(embedded "")
  orvane_embed_bytes(kTrustedRootsPem FILE "${bundle_file}" STORAGE const)
  orvane_write_generated("${out_file}" "// Generated from the trusted root bundle given to the build (${count} certificates); do not edit.\n#include <cstddef>\n\nnamespace orvane::build_inputs {\n\nextern const unsigned char kTrustedRootsPem[];\nextern const std::size_t kTrustedRootsPemSize;\n\n${embedded}const std::size_t kTrustedRootsPemSize = kTrustedRootsPem_size;\n\n}  // namespace orvane::build_inputs\n")
endfunction()
