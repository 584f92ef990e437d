# How the framework is configured and compiled for this project.
#
# The framework's modules are compiled once per consumer kind: each plug-in's shared-code target
# compiles them with its own plug-in identity, and vantor_juce compiles them once for the tests and
# the command-line tools. Our own code (vantor_core) is compiled only against the framework's
# headers, so the same archive serves every consumer.

set(VANTOR_JUCE_MODULES
    juce::juce_core
    juce::juce_events
    juce::juce_data_structures
    juce::juce_graphics
    juce::juce_gui_basics
    juce::juce_gui_extra
    juce::juce_audio_basics
    juce::juce_audio_formats
    juce::juce_audio_processors
    juce::juce_audio_utils)

add_library(vantor_juce_config INTERFACE)
target_compile_definitions(vantor_juce_config INTERFACE
    JUCE_WEB_BROWSER=0
    JUCE_USE_CURL=0
    JUCE_VST3_CAN_REPLACE_VST2=0
    JUCE_DISPLAY_SPLASH_SCREEN=0
    JUCE_REPORT_APP_USAGE=0
    JUCE_STRICT_REFCOUNTEDPOINTER=1)

# Headers and definitions of the modules without their sources.
add_library(vantor_juce_headers INTERFACE)
foreach(module IN LISTS VANTOR_JUCE_MODULES)
    target_include_directories(vantor_juce_headers SYSTEM INTERFACE
        $<TARGET_PROPERTY:${module},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(vantor_juce_headers INTERFACE
        $<TARGET_PROPERTY:${module},INTERFACE_COMPILE_DEFINITIONS>)
endforeach()
target_link_libraries(vantor_juce_headers INTERFACE vantor_juce_config)

# The modules compiled for executables that host our code directly (tests, tools).
add_library(vantor_juce STATIC)
target_compile_definitions(vantor_juce PUBLIC
    JUCE_STANDALONE_APPLICATION=1
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_VST=1)
target_link_libraries(vantor_juce
    PRIVATE
        ${VANTOR_JUCE_MODULES}
        juce_vst2_sdk
    PUBLIC
        vantor_juce_headers
        PkgConfig::SYS_CODECS
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS
        juce::juce_recommended_config_flags)
