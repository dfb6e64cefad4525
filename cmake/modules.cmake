# The program's modules and their sources, used by the Linux build and the
# mingw-w64 cross build alike. A module is one folder under src/; every .cpp
# in it belongs to it, so adding a source file needs no list anywhere.

# The core: every rule, record and decision, with no GTK, X11, Win32 or
# POSIX header (cmake/check_core_includes.cmake enforces that). Listed from
# the bottom up: a module uses only modules before it.
set(CORVANTH_CORE_MODULES
  support        # strict JSON, UTF-8 text, Base64, deferred cells
  parallel       # worker pool, the parallel runner, later threads
  bridge         # the page bridge's wire format
  dispatch       # the command table, argument reading, the dispatcher
  errors         # report_caught, the crash hook
  activity       # the activity feed and familiar program names
  endpoints      # where the web services live, open_link and the known pages
  page_fetch     # the player window's HTTP client: scope, streamed requests
  shortcuts      # the shortcut model and rules
  updates        # the Updates state
  capture        # pictures: the window and screen takers, cutting, halving, PNG and BMP
  settings       # the settings record, settings.json, AppState, applying settings
  window_info    # the window list's records, browser families, parallel probing
  private_window # private windows, password managers, deferred verdicts
  selection      # clipboard snapshot, copy fallback, the selection snapshot
  browser_extension # where the browser extension is on, and whether it can work on the focused page
  live_shortcuts # the live shortcuts' state
  player         # the player window's state, player.json, showing and placement
  replace        # putting an answer in place of the selection (paste, replace_selection)
  read           # the read flow and what a finished selection may show
  auth account   # sign-in and account states
  card           # the card window beside a point: the picked picture, the update notice
  ask snip turned_off  # Ask, the snip and the note
  focus          # the remembered application window, the foreground watcher, handing the focus back
  placement      # placing the small windows near a point, focus_window and return_focus
  pill           # the pill beside a fresh selection, its watch, skip counts and commands; the watcher's consumer
  app            # assembles the modules: App, windows, tray menu, context
)

# The platform services: their interfaces are headers in src/os/, which the
# core includes; a .cpp in src/os/ itself is portable code that the backends
# share, built with each backend. A backend has one file per service.
set(CORVANTH_LINUX_BACKENDS os os/posix os/x11)
set(CORVANTH_WINDOWS_BACKENDS os os/win32)

# corvanth_sources(<var> <folder>...): the .cpp files of the folders under src/.
function(corvanth_sources var)
  set(sources)
  foreach(folder IN LISTS ARGN)
    file(GLOB found CONFIGURE_DEPENDS ${CORVANTH_SOURCE_ROOT}/src/${folder}/*.cpp)
    list(APPEND sources ${found})
  endforeach()
  set(${var} ${sources} PARENT_SCOPE)
endfunction()
