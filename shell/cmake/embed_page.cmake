# Writes a C++ source that carries the page files and the script interface as byte arrays.
# Usage: cmake -DOUTPUT=<file.cpp> -DUI_DIR=<ui folder> -P embed_page.cmake
include("${CMAKE_CURRENT_LIST_DIR}/page_files.cmake")
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/embed_bytes.cmake")

set(embedded "")
set(table "")
set(index 0)
set(files ${ORVANE_PAGE_FILES})
while(files)
  list(POP_FRONT files name mime)
  orvane_embed_bytes(k_asset_${index} FILE "${UI_DIR}/${name}")
  string(APPEND table "    {\"/${name}\", \"${mime}\", std::string_view(reinterpret_cast<const char*>(k_asset_${index}), k_asset_${index}_size)},\n")
  math(EXPR index "${index} + 1")
endwhile()
orvane_embed_bytes(k_interface FILE "${UI_DIR}/${ORVANE_PAGE_INTERFACE_SCRIPT}")

string(CONCAT content "// Generated from ui/ at build time; do not edit.\n#include <cstddef>\n\n#include \"page_assets.hpp\"\n\nnamespace orvane::shell {\nnamespace {\n${embedded}}  // namespace\n\n"
  "std::span<const PageAsset> page_assets() {\n  static const PageAsset assets[] = {\n${table}  };\n  return assets;\n}\n\n"
  "std::string_view page_interface_script() {\n"
  "  return std::string_view(reinterpret_cast<const char*>(k_interface), k_interface_size);\n}\n\n"
  "}  // namespace orvane::shell\n")
orvane_write_generated("${OUTPUT}" "${content}")
