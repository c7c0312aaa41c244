# Writes the page's files as a C++ source (cmake -P):
#   -DOUTPUT=page_assets.cpp -DPAGE_DIR=serve/page
# Each file becomes an array of its bytes, so any content compiles.
file(GLOB files RELATIVE ${PAGE_DIR} ${PAGE_DIR}/*)
list(SORT files)
set(arrays "")
set(table "")
set(n 0)
foreach(name IN LISTS files)
  file(READ ${PAGE_DIR}/${name} hex HEX)
  string(LENGTH "${hex}" hex_length)
  math(EXPR size "${hex_length} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(REGEX REPLACE "(([^,]*,){24})" "\\1\n    " bytes "${bytes}")
  string(APPEND arrays "constexpr char kFile${n}[] = {\n    ${bytes}0};\n")
  string(APPEND table "    {\"${name}\", std::string_view(kFile${n}, ${size})},\n")
  math(EXPR n "${n} + 1")
endforeach()
file(WRITE ${OUTPUT}.tmp
  "// Generated from serve/page/ by serve/embed_page.cmake; do not edit.\n"
  "#include \"serve/page_assets.hpp\"\n\n"
  "namespace serve {\nnamespace {\n\n${arrays}\nconstexpr PageAsset kAssets[] = {\n${table}};\n\n}  // namespace\n\n"
  "std::span<const PageAsset> page_assets() { return kAssets; }\n\n}  // namespace serve\n")
# Only a changed source is rewritten, so an unchanged page rebuilds nothing.
file(COPY_FILE ${OUTPUT}.tmp ${OUTPUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUTPUT}.tmp)
