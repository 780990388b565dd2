# Writes a C++ source that carries the page files as byte arrays.
# Usage: cmake -DOUTPUT=<file.cpp> -DUI_DIR=<ui folder> -P embed_page.cmake
set(files index.html style.css app.js)
set(mimes "text/html" "text/css" "text/javascript")

set(body "// Generated from ui/ at build time; do not edit.\n#include \"page_assets.hpp\"\n\nnamespace orvane::shell {\nnamespace {\n")
set(table "")
set(index 0)
foreach(name IN LISTS files)
  list(GET mimes ${index} mime)
  file(READ "${UI_DIR}/${name}" hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Break the array into lines of 32 bytes to keep the file readable for tools.
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n  " bytes "${bytes}")
  string(APPEND body "constexpr unsigned char k_asset_${index}[] = {\n  ${bytes}0x00};\n")
  string(APPEND table "    {\"/${name}\", \"${mime}\", std::string_view(reinterpret_cast<const char*>(k_asset_${index}), ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()

string(APPEND body "}  // namespace\n\nstd::span<const PageAsset> page_assets() {\n  static const PageAsset assets[] = {\n${table}  };\n  return assets;\n}\n\n}  // namespace orvane::shell\n")

# Only touch the output when it changes, so an unchanged page rebuilds nothing.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  if(previous STREQUAL body)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${body}")
