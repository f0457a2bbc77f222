# System libraries from Debian that the project's code calls, gathered in one
# interface target that orvane_core links.

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(cpprestsdk CONFIG REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)

pkg_check_modules(ORVANE_SYSTEM_LIBS REQUIRED IMPORTED_TARGET
    flac
    taglib
    libavformat
    libavcodec
    libavutil
    libswresample
    libturbojpeg
    avahi-compat-libdns_sd
    alsa
    x11
    pugixml)

# Reference resampler, used by the benchmarks only.
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET soxr)

# stb is header-only (libstb-dev).
find_path(STB_INCLUDE_DIR stb_image.h PATH_SUFFIXES stb REQUIRED)

add_library(orvane_deps INTERFACE)
target_link_libraries(orvane_deps INTERFACE
    Threads::Threads
    cpprestsdk::cpprest
    OpenSSL::Crypto
    OpenSSL::SSL
    CURL::libcurl
    PkgConfig::ORVANE_SYSTEM_LIBS
    ${CMAKE_DL_LIBS})
target_include_directories(orvane_deps SYSTEM INTERFACE "${STB_INCLUDE_DIR}")
