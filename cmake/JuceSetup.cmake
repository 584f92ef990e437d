# How the framework is configured and compiled for this project.
#
# The framework's modules are compiled once per consumer kind: each plug-in's shared-code target
# compiles them with its own plug-in identity, and vantor_juce compiles them once for the tests and
# the command-line tools. Our own libraries are compiled only against the framework's headers, so
# the same archives serve every consumer.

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

# The headers of the modules that the sound side (the sound core, authoring, the importer) may
# use: none of them speaks to a host or draws on a screen. They are seen through a folder of their
# own that holds only these modules, so that including any other module there fails to compile.
set(VANTOR_SOUND_JUCE_MODULES juce_core juce_audio_basics juce_audio_formats)
set(sound_module_folder "${CMAKE_BINARY_DIR}/sound-juce-modules")
file(MAKE_DIRECTORY "${sound_module_folder}")
add_library(vantor_juce_sound_headers INTERFACE)
foreach(module IN LISTS VANTOR_SOUND_JUCE_MODULES)
    if(NOT IS_SYMLINK "${sound_module_folder}/${module}")
        file(CREATE_LINK "${JUCE_MODULES_DIR}/${module}" "${sound_module_folder}/${module}" SYMBOLIC)
    endif()
    target_compile_definitions(vantor_juce_sound_headers INTERFACE
        $<TARGET_PROPERTY:juce::${module},INTERFACE_COMPILE_DEFINITIONS>)
endforeach()
target_include_directories(vantor_juce_sound_headers SYSTEM INTERFACE "${sound_module_folder}")
target_link_libraries(vantor_juce_sound_headers INTERFACE vantor_juce_config)

# The modules compiled for executables that host our code directly (tests, tools).
add_library(vantor_juce STATIC)
target_compile_definitions(vantor_juce PUBLIC
    JUCE_STANDALONE_APPLICATION=1
    JUCE_PLUGINHOST_VST3=1
    JUCE_PLUGINHOST_VST=1
    # The LV2 build exists on Linux only; the hosting tests load it there.
    $<$<NOT:$<PLATFORM_ID:Windows>>:JUCE_PLUGINHOST_LV2=1>)
target_link_libraries(vantor_juce
    PRIVATE
        ${VANTOR_JUCE_MODULES}
        juce_vst2_sdk
    PUBLIC
        vantor_juce_headers
        PkgConfig::SYS_CODECS
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS
        juce::juce_recommended_config_flags)

# The compiled framework that our layers' code calls into: vantor_juce, unless the program being
# linked names another in its VANTOR_JUCE_CODE property (each plug-in names its shared-code
# archive, which compiles the framework with the plug-in's identity). The layers that call the
# framework depend on this target, so that the linker always meets the framework after them.
add_library(vantor_juce_code INTERFACE)
target_link_libraries(vantor_juce_code INTERFACE
    "$<IF:$<BOOL:$<TARGET_PROPERTY:VANTOR_JUCE_CODE>>,$<TARGET_PROPERTY:VANTOR_JUCE_CODE>,vantor_juce>")
