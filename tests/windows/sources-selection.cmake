# The selection module: clipboard snapshot and restore, the copy fallback,
# copy rules, Excel text and the selection snapshot.
list(APPEND CORVANTH_WINDOWS_CORE
  ${CORVANTH_ROOT}/src/os/clock.cpp
  ${CORVANTH_ROOT}/src/selection/clipboard_snapshot.cpp
  ${CORVANTH_ROOT}/src/selection/copy_fallback.cpp
  ${CORVANTH_ROOT}/src/selection/copy_rules.cpp
  ${CORVANTH_ROOT}/src/selection/excel_text.cpp
  ${CORVANTH_ROOT}/src/selection/foreground.cpp
  ${CORVANTH_ROOT}/src/selection/selection.cpp
)
# Enhanced metafiles live in GDI.
link_libraries(gdi32)
