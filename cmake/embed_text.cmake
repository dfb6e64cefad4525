# Writes a C++ source that holds a text file as one string constant, for
# programs that run where the source tree is not (the Windows tests under
# Wine). Run at build time:
#   cmake -DIN=<file> -DOUT=<file.cpp> -DNAME=<identifier> -P embed_text.cmake
file(READ ${IN} text)
set(delimiter "embedded")
string(FIND "${text}" ")${delimiter}\"" clash)
if(NOT clash EQUAL -1)
  message(FATAL_ERROR "${IN} holds the raw string's delimiter")
endif()
file(WRITE ${OUT}.tmp "// Generated from ${IN}; do not edit.\nextern const char ${NAME}[];\nconst char ${NAME}[] = R\"${delimiter}(${text})${delimiter}\";\n")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
