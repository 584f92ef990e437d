# The two plug-in builds: the same processor, two identities.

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
    COPY_PLUGIN_AFTER_BUILD FALSE
    FORMATS VST3 Standalone
    # Last: a "]" inside an argument swallows every argument that follows it.
    PLUGIN_CODE "COW]")
target_sources(VantorVST3 PRIVATE processor/PluginEntry.cpp)
vantor_link_plugin(VantorVST3)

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
