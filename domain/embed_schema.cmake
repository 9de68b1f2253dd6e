# Turns the domain schema text into a C++ source holding its bytes and their
# count. Run as a script: cmake -DINPUT=<text> -DOUTPUT=<cpp> -P embed_schema.cmake
# Line breaks become one blank each, so the embedded text has none; the
# parser must see exactly these bytes, so anything that could change their
# meaning on the way (NUL, bytes beyond ASCII, "//" comments) is refused.
if(NOT INPUT OR NOT OUTPUT)
  message(FATAL_ERROR "embed_schema: INPUT and OUTPUT are required")
endif()

file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")

if(bytes MATCHES "0x00,")
  message(FATAL_ERROR "embed_schema: ${INPUT} holds a NUL byte")
endif()
if(bytes MATCHES "0x[89a-f][0-9a-f],")
  message(FATAL_ERROR "embed_schema: ${INPUT} holds a byte beyond ASCII")
endif()
file(READ "${INPUT}" text)
string(FIND "${text}" "//" slashes)
if(NOT slashes EQUAL -1)
  message(FATAL_ERROR "embed_schema: ${INPUT} holds \"//\"; write comments as /* */")
endif()

# One blank per line break, a CR LF pair counting as one.
string(REPLACE "0x0d,0x0a," "0x20," bytes "${bytes}")
string(REPLACE "0x0a," "0x20," bytes "${bytes}")

string(LENGTH "${bytes}" chars)
math(EXPR count "${chars} / 5")
if(count GREATER 4294967295)
  message(FATAL_ERROR "embed_schema: ${INPUT} is larger than 4294967295 bytes")
endif()

string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n    " bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
  "// Generated from domain/zav_schema.txt at build time; edit that file instead.\n"
  "#include \"domain/zav_schema_text.h\"\n\n"
  "const char ZAVSchemaText[] = {\n    ${bytes}\n};\n"
  "const uint32_t ZAVSchemaTextSize = ${count}u;\n")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
