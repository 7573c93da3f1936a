# The Linux platform: platform/linux/ and platform/qt/, included by src/CMakeLists.txt. Both
# folders belong to this one build: the desktop on Qt here starts Linux programs, moves items to
# the freedesktop.org Trash and looks after freedesktop.org menu entries, with the pieces of
# platform/linux/ that do so. A port replaces both with folders of its own and a file like this.

# Files and folders through descriptors, for what may run as root: the system services here and
# the package installer.
add_subdirectory(platform/linux/handles)
target_link_libraries(kalderis_platform_internals INTERFACE kalderis_handles)

# The system services, without Qt: opening bundles, property lists, preferences, files, menu entries,
# Unicode lower-casing and the check of the displays that Qt would try.
add_library(kalderis_platform STATIC
    platform/linux/bundle.cpp
    platform/linux/display.cpp
    platform/linux/files.cpp
    platform/linux/linux_platform.cpp
    platform/linux/linux_system.cpp
    platform/linux/menu_entry.cpp
    platform/linux/page_memory.cpp
    platform/linux/preferences_file.cpp
    platform/linux/property_list.cpp
    platform/linux/unicode.cpp
)
target_link_libraries(kalderis_platform PUBLIC kalderis_platform_headers
                      PRIVATE kalderis_platform_internals PkgConfig::PLIST ${CMAKE_DL_LIBS})
# ICU's headers only: the library is loaded when a text outside ASCII is lower-cased.
target_include_directories(kalderis_platform PRIVATE ${ICU_INCLUDE_DIRS})

# What a window needs to come forward when a later start asks: Qt's local sockets between the
# copies, libxcb for the X11 startup id, and the xdg-activation protocol, with which a later start
# on Wayland asks the compositor for a token (wayland-scanner writes its C code).
find_package(Qt6 REQUIRED COMPONENTS Network)
enable_language(C)
pkg_check_modules(WAYLAND_CLIENT REQUIRED IMPORTED_TARGET wayland-client)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
pkg_get_variable(wayland_protocols wayland-protocols pkgdatadir)
find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)
set(activation_protocol "${wayland_protocols}/staging/xdg-activation/xdg-activation-v1.xml")
set(wayland_generated "${CMAKE_CURRENT_BINARY_DIR}/generated/wayland")
add_custom_command(
    OUTPUT "${wayland_generated}/xdg-activation-v1-client-protocol.h"
           "${wayland_generated}/xdg-activation-v1-protocol.c"
    COMMAND ${CMAKE_COMMAND} -E make_directory "${wayland_generated}"
    COMMAND ${WAYLAND_SCANNER} client-header "${activation_protocol}"
            "${wayland_generated}/xdg-activation-v1-client-protocol.h"
    COMMAND ${WAYLAND_SCANNER} private-code "${activation_protocol}"
            "${wayland_generated}/xdg-activation-v1-protocol.c"
    DEPENDS "${activation_protocol}"
    VERBATIM)

# The desktop services on Qt, and what the application and the package installer share as
# desktop programs: their start, the light appearance whatever the desktop's theme, one running
# copy at a time, a window brought forward with the token of the start that asked.
add_library(kalderis_platform_qt STATIC
    platform/qt/activation_token.cpp
    platform/qt/desktop_start.cpp
    platform/qt/light_appearance.cpp
    platform/qt/qt_desktop.cpp
    platform/qt/qt_platform.cpp
    platform/qt/single_instance.cpp
    platform/qt/window_activation.cpp
    "${wayland_generated}/xdg-activation-v1-protocol.c"
    "${wayland_generated}/xdg-activation-v1-client-protocol.h"
)
target_link_libraries(kalderis_platform_qt PUBLIC kalderis_platform Qt6::Widgets
                      PRIVATE kalderis_platform_internals Qt6::Network PkgConfig::WAYLAND_CLIENT
                              PkgConfig::XCB)
target_include_directories(kalderis_platform_qt PRIVATE "${wayland_generated}")
# GIO's headers only: the library is loaded when something goes to the Trash.
target_include_directories(kalderis_platform_qt PRIVATE ${GIO_INCLUDE_DIRS})
# Where the user may not move a copy, the desktop runs the copy's own remover with consent.
target_compile_definitions(kalderis_platform_qt PRIVATE KALDERIS_REMOVER_NAME="${KALDERIS_REMOVER}")
# The system font, which both desktop programs name.
target_compile_definitions(kalderis_platform_qt
                           PUBLIC KALDERIS_SYSTEM_FONT_FAMILY="${KALDERIS_SYSTEM_FONT_FAMILY}")
set_target_properties(kalderis_platform_qt PROPERTIES AUTOMOC ON)
