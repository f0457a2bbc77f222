# JUCE 7 from Debian, compiled once into juce_shared and linked by every target.

find_package(JUCE CONFIG REQUIRED)
find_package(PkgConfig REQUIRED)

# Sanitizer trees keep their own optimisation level (cmake/OrvaneCompiler.cmake)
# instead of the -O3 the framework adds to every Release target.
if(ORVANE_ASAN OR ORVANE_TSAN)
    set_property(TARGET juce_recommended_config_flags PROPERTY INTERFACE_COMPILE_OPTIONS "")
endif()

# Debian's JUCE builds without its bundled codecs and image libraries, so the
# system ones are linked in their place.
pkg_check_modules(JUCE_SYSTEM_CODECS REQUIRED IMPORTED_TARGET
    flac vorbis vorbisenc vorbisfile ogg zlib libpng libjpeg alsa)

add_library(juce_shared STATIC)
target_link_libraries(juce_shared
    PRIVATE
        juce::juce_core
        juce::juce_events
        juce::juce_data_structures
        juce::juce_graphics
        juce::juce_gui_basics
        juce::juce_gui_extra
        juce::juce_audio_basics
        juce::juce_audio_devices
        juce::juce_audio_formats
        juce::juce_audio_processors
        juce::juce_audio_utils
        juce::juce_cryptography
        juce::juce_dsp
    PUBLIC
        juce::juce_recommended_config_flags
        juce::pkgconfig_JUCE_CURL_LINUX_DEPS
        juce::pkgconfig_JUCE_BROWSER_LINUX_DEPS
        PkgConfig::JUCE_SYSTEM_CODECS)

target_compile_definitions(juce_shared PUBLIC
    JUCE_WEB_BROWSER=1
    JUCE_USE_CURL=1
    JUCE_ALSA=1
    JUCE_JACK=1
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_PLUGINHOST_VST3=0
    JUCE_PLUGINHOST_LV2=0
    JUCE_PLUGINHOST_LADSPA=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1
    JUCE_MODAL_LOOPS_PERMITTED=1
    JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1)

target_compile_definitions(juce_shared INTERFACE
    $<TARGET_PROPERTY:juce_shared,COMPILE_DEFINITIONS>)
target_include_directories(juce_shared INTERFACE
    $<TARGET_PROPERTY:juce_shared,INCLUDE_DIRECTORIES>)
set_target_properties(juce_shared PROPERTIES POSITION_INDEPENDENT_CODE ON)

# The framework's web view thread gets its poll and read calls through our own
# layer (see platform/WebViewThread.h), in every program linked with it.
target_sources(juce_shared PRIVATE "${CMAKE_SOURCE_DIR}/platform/WebViewThread.cpp")
set_source_files_properties("${CMAKE_SOURCE_DIR}/platform/WebViewThread.cpp"
    PROPERTIES INCLUDE_DIRECTORIES "${CMAKE_SOURCE_DIR}")
target_link_options(juce_shared INTERFACE "LINKER:--wrap=poll,--wrap=read")

# The framework's JSON parser adds up a long number's digits in a 64-bit integer
# without a check; its value is wrong either way and the callers treat it so. Its
# text of a double casts a NaN to int (clang's check of float casts sees that when
# a test shows a NaN setting). Both are the framework's, not the project's: the
# sanitizer builds leave them out of the framework's own code only.
if(ORVANE_ASAN)
    target_compile_options(juce_shared PRIVATE -fno-sanitize=signed-integer-overflow,float-cast-overflow)
endif()
