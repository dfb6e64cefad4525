# The window list, the private-window rules, the parallel probing and the
# deferred verdicts.
list(APPEND CORVANTH_WINDOWS_CORE
  ${CORVANTH_ROOT}/src/later/deferred.cpp
  ${CORVANTH_ROOT}/src/later/verdicts.cpp
  ${CORVANTH_ROOT}/src/private_window/box.cpp
  ${CORVANTH_ROOT}/src/private_window/probe.cpp
  ${CORVANTH_ROOT}/src/private_window/rules.cpp
  ${CORVANTH_ROOT}/src/window_info/probing.cpp
  ${CORVANTH_ROOT}/src/window_info/window_entry.cpp
)
# Cloaking and frame bounds come from the desktop window manager, the app
# user model id from the property store.
link_libraries(dwmapi propsys)
