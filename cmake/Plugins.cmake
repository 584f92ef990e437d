# The plug-in builds: the same processor, two identities. The first identity is built as a VST3,
# an LV2 and a standalone player, the second as a VST2.

set(VANTOR_VENDOR_NAME "Feldrin Composer-VST")
set(VANTOR_VENDOR_WEBSITE "https://feldrin-composer.example")

# Links our layers into a plug-in. Our code calls the framework that the plug-in's shared-code
# archive compiles (its VANTOR_JUCE_CODE, see cmake/JuceSetup.cmake), and that archive calls our
# factory.
function(vantor_link_plugin shared_target)
    target_link_libraries(${shared_target} PRIVATE vantor_processor PkgConfig::SYS_CODECS)
    target_link_libraries(${shared_target} PUBLIC
        juce::juce_recommended_config_flags
        juce::juce_recommended_warning_flags
        $<$<BOOL:${VANTOR_LTO}>:juce::juce_recommended_lto_flags>)
    target_link_libraries(${shared_target} PRIVATE ${VANTOR_JUCE_MODULES} vantor_juce_config)
    set_target_properties(${shared_target} PROPERTIES VANTOR_JUCE_CODE ${shared_target})
    get_target_property(formats ${shared_target} JUCE_FORMATS)
    foreach(format IN LISTS formats)
        if(TARGET ${shared_target}_${format})
            set_target_properties(${shared_target}_${format} PROPERTIES VANTOR_JUCE_CODE ${shared_target})
            target_link_libraries(${shared_target}_${format} PRIVATE vantor_processor)
            # A symbol that the link order left unresolved fails here, not when a host loads the
            # plug-in (sanitizer runtimes are found only at load time, so not in those builds).
            # (A Windows DLL is always linked that way.)
            if(NOT VANTOR_SANITIZE AND NOT VANTOR_FUZZ AND NOT WIN32)
                target_link_options(${shared_target}_${format} PRIVATE -Wl,-z,defs)
            endif()
        endif()
    endforeach()
endfunction()

# The framework writes an LV2 bundle's Turtle files when it is built, with a helper program that
# loads the built plug-in and describes the processor it creates: its ports, its parameters and
# its programs as presets. Our processor reads the user's settings file when it is created, and
# its programs are the instruments of its instrument folder, which that file may name. So the
# helper runs with a private home: the build reads nothing of the user's, and every machine writes
# the same bundle (without presets: the build folder holds no instrument folder, and the programs
# a user has are found only when the plug-in runs).
#
# Hosts keep the LV2's URI in their sessions and presets: it must never change.
set(VANTOR_LV2_URI "https://feldrin-composer.example/lv2/PELKA-TRZQ-V.01")
set(vantor_vst3_formats VST3 Standalone)
if(NOT WIN32)
    list(APPEND vantor_vst3_formats LV2)
    get_target_property(VANTOR_JUCE_LV2_HELPER juce::juce_lv2_helper LOCATION)
    configure_file(cmake/lv2-turtle-helper.sh.in "${CMAKE_BINARY_DIR}/lv2-turtle-helper.sh" @ONLY
        FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    # The framework runs the helper target of this name when there is one.
    add_executable(juce_lv2_helper IMPORTED GLOBAL)
    set_target_properties(juce_lv2_helper PROPERTIES IMPORTED_LOCATION "${CMAKE_BINARY_DIR}/lv2-turtle-helper.sh")
endif()

juce_add_plugin(VantorVST3
    PRODUCT_NAME "PELKA-TRZQ-V.01"
    COMPANY_NAME "${VANTOR_VENDOR_NAME}"
    COMPANY_WEBSITE "${VANTOR_VENDOR_WEBSITE}"
    VERSION 2.10.1
    PLUGIN_MANUFACTURER_CODE TDQi
    IS_SYNTH TRUE
    NEEDS_MIDI_INPUT TRUE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    VST3_CATEGORIES Instrument
    LV2URI "${VANTOR_LV2_URI}"
    COPY_PLUGIN_AFTER_BUILD FALSE
    FORMATS ${vantor_vst3_formats}
    # Last: a "]" inside an argument swallows every argument that follows it.
    PLUGIN_CODE "COW]")
target_sources(VantorVST3 PRIVATE processor/PluginEntry.cpp)
vantor_link_plugin(VantorVST3)
if(TARGET VantorVST3_LV2)
    # The binary is named after the plug-in, as its instrument folder beside it (inside the bundle).
    set_target_properties(VantorVST3_LV2 PROPERTIES PREFIX "")
    # Debian's framework gives the LV2 wrapper a URI of its own (the plug-in's name) before it reads
    # the one above, unless the URI is defined on the command line.
    target_compile_definitions(VantorVST3 PUBLIC JucePlugin_LV2URI="${VANTOR_LV2_URI}")
endif()

juce_add_plugin(VantorVST2
    PRODUCT_NAME "PELKA-DGW4-V.01"
    COMPANY_NAME "${VANTOR_VENDOR_NAME}"
    COMPANY_WEBSITE "${VANTOR_VENDOR_WEBSITE}"
    VERSION 2.10.1
    PLUGIN_MANUFACTURER_CODE TDQi
    PLUGIN_CODE CaEv
    IS_SYNTH TRUE
    NEEDS_MIDI_INPUT TRUE
    NEEDS_MIDI_OUTPUT FALSE
    IS_MIDI_EFFECT FALSE
    EDITOR_WANTS_KEYBOARD_FOCUS FALSE
    COPY_PLUGIN_AFTER_BUILD FALSE
    FORMATS VST)
target_sources(VantorVST2 PRIVATE processor/PluginEntry.cpp)
vantor_link_plugin(VantorVST2)

# Hosts name a VST2 plug-in after its file, and its instrument folder is named after the binary.
set_target_properties(VantorVST2_VST PROPERTIES PREFIX "")
