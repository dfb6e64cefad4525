# The shortcut model and rules, which the keyboard-layout scan belongs to.
list(APPEND CORVANTH_WINDOWS_CORE
  ${CORVANTH_ROOT}/src/shortcuts/shortcut.cpp
  ${CORVANTH_ROOT}/src/shortcuts/rules.cpp
  ${CORVANTH_ROOT}/src/support/strict_json.cpp
)
