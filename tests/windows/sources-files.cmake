# Files on disk: the temporary-file names replace_file shares across platforms.
list(APPEND CORVANTH_WINDOWS_CORE
  ${CORVANTH_ROOT}/src/os/file_replace.cpp
)
