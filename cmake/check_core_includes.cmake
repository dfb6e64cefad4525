# Fails when a core source includes a desktop header: GTK, GLib, WebKit, X11,
# Win32 or POSIX. Run at build time: cmake -DFILES=<a;b;…> -P this file.
set(forbidden "gtk/|glib|gio/|webkit|X11/|windows\\.h|winuser|shlobj|unistd\\.h|fcntl\\.h|poll\\.h|pthread\\.h|dlfcn\\.h|sys/|netinet/|arpa/|dirent\\.h|signal\\.h|termios\\.h|pwd\\.h")
set(bad)
foreach(file IN LISTS FILES)
  file(STRINGS ${file} lines REGEX "^[ \t]*#[ \t]*include[ \t]*<(${forbidden})")
  foreach(line IN LISTS lines)
    list(APPEND bad "${file}: ${line}")
  endforeach()
endforeach()
if(bad)
  list(JOIN bad "\n  " text)
  message(FATAL_ERROR "The core must not include desktop headers; move this into a platform service (src/os/):\n  ${text}")
endif()
