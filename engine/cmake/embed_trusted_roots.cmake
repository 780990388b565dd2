# The HTTPS trust anchors are a build input: a PEM bundle (Debian's ca-certificates file by
# default) embedded as bytes, so a running launcher never reads the machine's certificate store.
# Plain CMake and a byte array, no string literal: the same step serves every compiler.

function(orvane_write_trusted_roots bundle_file out_file)
  if(NOT EXISTS "${bundle_file}" OR IS_DIRECTORY "${bundle_file}")
    message(FATAL_ERROR "ORVANE_TRUSTED_ROOTS_FILE: no file at ${bundle_file} (package ca-certificates)")
  endif()
  file(STRINGS "${bundle_file}" begin_lines REGEX "^-----BEGIN CERTIFICATE-----")
  list(LENGTH begin_lines count)
  if(count EQUAL 0)
    message(FATAL_ERROR "ORVANE_TRUSTED_ROOTS_FILE: ${bundle_file} holds no PEM certificate")
  endif()
  file(READ "${bundle_file}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REPEAT "0x..," 24 row)
  string(REGEX REPLACE "(${row})" "\\1\n" bytes "${bytes}")
  set(content "// Generated from the trusted root bundle given to the build (${count} certificates); do not edit.\n#include <cstddef>\n\nnamespace orvane::build_inputs {\n\nextern const unsigned char kTrustedRootsPem[];\nextern const std::size_t kTrustedRootsPemSize;\n\nconst unsigned char kTrustedRootsPem[] = {\n${bytes}\n};\nconst std::size_t kTrustedRootsPemSize = sizeof kTrustedRootsPem;\n\n}  // namespace orvane::build_inputs\n")
  file(CONFIGURE OUTPUT "${out_file}" CONTENT "${content}" @ONLY)
endfunction()
