# Writes a C++ source that holds every SVG of a folder as text:
#   cmake -DSVG_DIR=<folder> -DOUTPUT=<file.cpp> [-DARRAY=<name>] -P EmbedSvgs.cmake
# Used for the pictures the plugin sends as data URLs: the offline key
# pictures (kOfflineKeySvgs, the default name), the badged pictures of
# controller pairs, and the action icons and key images the guarded and
# locked looks are composed from.
if(NOT ARRAY)
  set(ARRAY kOfflineKeySvgs)
  set(COUNT kOfflineKeySvgCount)
else()
  set(COUNT ${ARRAY}Count)
endif()
file(GLOB svgs "${SVG_DIR}/*.svg")
list(SORT svgs)
set(text "// Generated from ${SVG_DIR} by cmake/EmbedSvgs.cmake; do not edit.\n")
string(APPEND text "#include \"bridge/OfflineKeySvgs.h\"\n\nnamespace zq {\n\n")
string(APPEND text "const EmbeddedSvg ${ARRAY}[] = {\n")
list(LENGTH svgs count)
foreach(svg IN LISTS svgs)
  get_filename_component(name "${svg}" NAME_WE)
  file(READ "${svg}" content)
  string(FIND "${content}" ")zqsvg\"" clash)
  if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${svg} holds the raw-string delimiter")
  endif()
  string(APPEND text "    {\"${name}\", R\"zqsvg(${content})zqsvg\"},\n")
endforeach()
string(APPEND text "};\n\nconst std::size_t ${COUNT} = ${count};\n\n}  // namespace zq\n")
file(WRITE "${OUTPUT}.tmp" "${text}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
