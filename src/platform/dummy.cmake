# The dummy platform: platform/dummy/, included by src/CMakeLists.txt. Every service answers that
# it is not available, so a build on it shows that the core, the screens and the desktop need
# nothing of Linux: no libplist, GIO, ICU, libarchive or OpenSSL. The programs it builds start
# nowhere; the core's and the screens' tests run on it.

add_library(kalderis_platform STATIC platform/dummy/dummy_platform.cpp
                                     platform/dummy/page_memory.cpp)
target_link_libraries(kalderis_platform PUBLIC kalderis_platform_headers)

# The light appearance is platform/qt/'s one file that names nothing of Linux.
add_library(kalderis_platform_qt STATIC
    platform/dummy/dummy_desktop.cpp
    platform/qt/light_appearance.cpp
)
target_link_libraries(kalderis_platform_qt PUBLIC kalderis_platform Qt6::Widgets
                      PRIVATE kalderis_platform_internals)
target_compile_definitions(kalderis_platform_qt
                           PUBLIC KALDERIS_SYSTEM_FONT_FAMILY="${KALDERIS_SYSTEM_FONT_FAMILY}")
