# Compiles the JUCE modules exactly once, into two static libraries:
#   kx17_juce_base - what the headless engine needs (core, audio basics, formats, dsp)
#   kx17_juce_gui  - everything the plug-in and editor add on top (events, graphics,
#                    gui, audio processors, audio utils and devices)
# JUCE's module targets carry their .cpp files as INTERFACE_SOURCES, so every target
# that links a module compiles it again. We move each module's sources into one of
# the two libraries and leave the module targets source-less: linking them then only
# brings include paths, JUCE_MODULE_AVAILABLE_* definitions and system libraries.

set(KX17_JUCE_DEFINITIONS
    JUCE_USE_CURL=0
    JUCE_WEB_BROWSER=0
    JUCE_USE_FLAC=0
    JUCE_USE_OGGVORBIS=0
    JUCE_USE_MP3AUDIOFORMAT=0
    JUCE_PLUGINHOST_VST=0
    JUCE_PLUGINHOST_VST3=0
    JUCE_PLUGINHOST_LV2=0
    JUCE_PLUGINHOST_AU=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
    JUCE_VST3_CAN_REPLACE_VST2=0
    # Loader dialogs and the command-line tools run JUCE's message loop themselves.
    JUCE_MODAL_LOOPS_PERMITTED=1)

function(kx17_take_module_sources library)
    foreach(module IN LISTS ARGN)
        get_target_property(sources ${module} INTERFACE_SOURCES)
        if(sources)
            target_sources(${library} PRIVATE ${sources})
        endif()
        set_property(TARGET ${module} PROPERTY INTERFACE_SOURCES "")
    endforeach()
    target_link_libraries(${library} PUBLIC ${ARGN})
endfunction()

add_library(kx17_juce_base STATIC)
kx17_take_module_sources(kx17_juce_base
    juce_core juce_audio_basics juce_audio_formats juce_dsp)
target_compile_definitions(kx17_juce_base PUBLIC ${KX17_JUCE_DEFINITIONS})
target_link_libraries(kx17_juce_base PRIVATE juce::juce_recommended_config_flags)

add_library(kx17_juce_gui STATIC)
kx17_take_module_sources(kx17_juce_gui
    juce_events juce_data_structures juce_graphics juce_gui_basics juce_gui_extra
    juce_audio_devices juce_audio_processors juce_audio_utils)
target_link_libraries(kx17_juce_gui
    PUBLIC kx17_juce_base juce::pkgconfig_JUCE_IMG_LINUX_DEPS
    PRIVATE juce::juce_recommended_config_flags)

# FLAC and Ogg Vorbis samples (SFZ instruments) are decoded by Debian's codec
# libraries: Debian's framework ships without its own copies of them. Only the
# format module's source registers the codecs, so only it is built with them
# (the options come after the definitions above); every other source compiles
# as before and reaches the codecs through the format manager.
find_package(PkgConfig REQUIRED)
pkg_check_modules(KX17_CODECS REQUIRED IMPORTED_TARGET flac vorbisfile vorbisenc vorbis ogg)
set_source_files_properties("${JUCE_MODULES_DIR}/juce_audio_formats/juce_audio_formats.cpp"
    PROPERTIES COMPILE_OPTIONS "-UJUCE_USE_FLAC;-DJUCE_USE_FLAC=1;-UJUCE_USE_OGGVORBIS;-DJUCE_USE_OGGVORBIS=1;-DJUCE_INCLUDE_FLAC_CODE=0;-DJUCE_INCLUDE_OGGVORBIS_CODE=0")
target_link_libraries(kx17_juce_base PUBLIC PkgConfig::KX17_CODECS)

# JUCE's own sources are not ours to lint.
foreach(library kx17_juce_base kx17_juce_gui)
    target_compile_options(${library} PRIVATE -w)
endforeach()

# The standalone application plays through JACK as well as ALSA. The framework
# loads the JACK library when it runs, so only its headers are needed here. Its
# JACK client carries the product's name (the framework's default is its own).
set_source_files_properties("${JUCE_MODULES_DIR}/juce_audio_devices/juce_audio_devices.cpp"
    PROPERTIES COMPILE_DEFINITIONS "JUCE_JACK=1;JUCE_JACK_CLIENT_NAME=\"${KX17_PRODUCT_NAME}\"")
