# Turns files and texts given to the build into C++ byte arrays: the page, the trusted roots and
# the built-in key and origin. Plain CMake and byte arrays, no string literals, so every compiler
# takes any size; usable at configure time and from `cmake -P`.

# orvane_embed_bytes(<name> FILE <path> | TEXT <text> [STORAGE <words>])
# Appends to the caller's `embedded` variable the definition of the array <name> holding the
# bytes, followed by a 0x00 that is not counted (so an empty input still makes an array), and
# the constant <name>_size holding their count. STORAGE goes before the type ("constexpr" by
# default; "const" for an array another source declares extern).
function(orvane_embed_bytes name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "FILE;TEXT;STORAGE" "")
  if(DEFINED arg_FILE)
    file(READ "${arg_FILE}" hex HEX)
  else()
    string(HEX "${arg_TEXT}" hex)
  endif()
  if(NOT DEFINED arg_STORAGE)
    set(arg_STORAGE constexpr)
  endif()
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # Lines of 32 bytes keep the file readable for tools.
  string(REPEAT "0x..," 32 row)
  string(REGEX REPLACE "(${row})" "\\1\n  " bytes "${bytes}")
  string(APPEND embedded "${arg_STORAGE} unsigned char ${name}[] = {\n  ${bytes}0x00};\n"
         "constexpr std::size_t ${name}_size = ${size};\n")
  set(embedded "${embedded}" PARENT_SCOPE)
endfunction()

# Writes `content` to `path` only when it differs, so an unchanged input rebuilds nothing.
function(orvane_write_generated path content)
  if(EXISTS "${path}")
    file(READ "${path}" previous)
    if(previous STREQUAL content)
      return()
    endif()
  endif()
  file(WRITE "${path}" "${content}")
endfunction()
