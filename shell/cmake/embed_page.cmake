# Writes a C++ source that carries the page files and the script interface as byte arrays.
# Usage: cmake -DOUTPUT=<file.cpp> -DUI_DIR=<ui folder> -P embed_page.cmake
include("${CMAKE_CURRENT_LIST_DIR}/page_files.cmake")

# Appends to `body` the array k_<id> holding the bytes of ui/<name>, and sets <id>_size.
function(embed_file name id)
  file(READ "${UI_DIR}/${name}" hex HEX)
  string(LENGTH "${hex}" hex_len)
  math(EXPR size "${hex_len} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Break the array into lines of 32 bytes to keep the file readable for tools.
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){32})" "\\1\n  " bytes "${bytes}")
  set(body "${body}constexpr unsigned char k_${id}[] = {\n  ${bytes}0x00};\n" PARENT_SCOPE)
  set(${id}_size ${size} PARENT_SCOPE)
endfunction()

set(body "// Generated from ui/ at build time; do not edit.\n#include \"page_assets.hpp\"\n\nnamespace orvane::shell {\nnamespace {\n")
set(table "")
set(index 0)
set(files ${ORVANE_PAGE_FILES})
while(files)
  list(POP_FRONT files name mime)
  embed_file("${name}" asset_${index})
  string(APPEND table "    {\"/${name}\", \"${mime}\", std::string_view(reinterpret_cast<const char*>(k_asset_${index}), ${asset_${index}_size})},\n")
  math(EXPR index "${index} + 1")
endwhile()
embed_file("${ORVANE_PAGE_INTERFACE_SCRIPT}" interface)

string(APPEND body "}  // namespace\n\n"
  "std::span<const PageAsset> page_assets() {\n  static const PageAsset assets[] = {\n${table}  };\n  return assets;\n}\n\n"
  "std::string_view page_interface_script() {\n"
  "  return std::string_view(reinterpret_cast<const char*>(k_interface), ${interface_size});\n}\n\n"
  "}  // namespace orvane::shell\n")

# Only touch the output when it changes, so an unchanged page rebuilds nothing.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" previous)
  if(previous STREQUAL body)
    return()
  endif()
endif()
file(WRITE "${OUTPUT}" "${body}")
