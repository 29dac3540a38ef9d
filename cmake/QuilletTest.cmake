# quillet_add_test(<name> SOURCES <files...> [LIBS <targets...>]
#                  [SESSION plain|keyring|desktop|desktop-keyring|wayland|wayland-keyring])
#
# Builds one QtTest suite and registers it with CTest. Every suite runs through
# tests/support/run-in-session, which gives it a private HOME, XDG_CONFIG_HOME and
# XDG_RUNTIME_DIR under a temporary folder and stops whatever it started afterwards.
#   plain            offscreen Qt platform, no bus
#   keyring          a private D-Bus session with an unlocked gnome-keyring
#   desktop          Xvfb with openbox and a tray host (trayer)
#   desktop-keyring  both
#   wayland          a headless KDE Wayland session on a private D-Bus session: kwin_wayland
#                    with Xwayland (WAYLAND_DISPLAY and DISPLAY set, Qt on xcb), KWin's
#                    kglobalaccel, and xdg-desktop-portal with its KDE backend
#   wayland-keyring  the same with an unlocked gnome-keyring
set(QUILLET_RUN_IN_SESSION ${CMAKE_SOURCE_DIR}/tests/support/run-in-session)

function(quillet_add_test name)
  cmake_parse_arguments(ARG "" "SESSION;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_SESSION)
    set(ARG_SESSION plain)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test ${ARG_LIBS})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests)
  add_test(NAME ${name}
    COMMAND ${QUILLET_RUN_IN_SESSION} ${ARG_SESSION} $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS ${ARG_SESSION})
  if(QUILLET_SANITIZE)
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT
      QUILLET_SANITIZER_SUPPRESSIONS=${CMAKE_SOURCE_DIR}/tests/support/lsan.supp)
  endif()
endfunction()
