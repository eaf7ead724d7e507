# Renders the program icon (SVG) at each printer icon size and writes the
# PNGs as C++ arrays, the table printer_icons of ippserver-private.h.
#
#   cmake -DRSVG=rsvg-convert -DSVG=icon.svg -DSIZES=48,128,512 -DOUT=file.cc -P printer-icons.cmake
string(REPLACE "," ";" sizes "${SIZES}")
set(arrays "")
set(table "")
foreach(size IN LISTS sizes)
  set(png "${OUT}.${size}.png")
  execute_process(COMMAND ${RSVG} -w ${size} -h ${size} -f png -o ${png} ${SVG} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "rsvg-convert could not render ${SVG} at ${size} pixels")
  endif()
  file(READ ${png} hex HEX)
  file(REMOVE ${png})
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n    " bytes "${bytes}")
  string(APPEND arrays "const unsigned char kIcon${size}[] = {\n    ${bytes}};\n")
  string(APPEND table "    {${size}, kIcon${size}, sizeof kIcon${size}},\n")
endforeach()
file(WRITE ${OUT}.new "// Made at build time from ${SVG}; do not edit.\n#include \"ippserver/ippserver-private.h\"\n\nnamespace {\n${arrays}}  // namespace\n\nconst printer_icon printer_icons[3] = {\n${table}};\n")
file(RENAME ${OUT}.new ${OUT})
