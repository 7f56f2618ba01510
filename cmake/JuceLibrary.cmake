# JUCE's module targets carry their sources as usage requirements: every target that links one
# compiles the whole module again. tombelo_add_juce_library compiles the modules once, into a
# static library, for all the programs that share one JUCE configuration:
#
#   tombelo_add_juce_library(<target> MODULES <juce::module>... DEFINITIONS <NAME=VALUE>...)
#
# Link `target` instead of the modules. Its users get the definitions it was compiled with (the
# given ones and the modules' own, JUCE_MODULE_AVAILABLE_* among them) and the modules' include
# folders, so that every JUCE header reads the same configuration on both sides; JUCE's headers
# must not be compiled with other values of JUCE's settings in the same program.
function(tombelo_add_juce_library target)
    cmake_parse_arguments(ARG "" "" "MODULES;DEFINITIONS" ${ARGN})
    add_library(${target} STATIC)
    # Privately, so that the modules' sources stay here; their libraries are still linked.
    target_link_libraries(${target} PRIVATE
        ${ARG_MODULES}
        juce::pkgconfig_JUCE_IMG_LINUX_DEPS
        PkgConfig::TOMBELO_JUCE_SYSTEM_LIBS)
    target_compile_definitions(${target}
        PRIVATE ${ARG_DEFINITIONS}
        INTERFACE $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
    target_include_directories(${target}
        INTERFACE $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
    tombelo_compile_as_normal_tree(${target})
endfunction()

# A tree built with AddressSanitizer and UndefinedBehaviorSanitizer instruments the project's own
# code; JUCE's modules (and generated data) are compiled exactly as in the normal tree, so that a
# compiler cache serves them from that tree's build instead of compiling JUCE again under the
# sanitizers, most of such a tree's time. At run time AddressSanitizer still keeps every
# allocation of the program, JUCE's included, and reports a wrong free or a use of freed memory
# in the project's code; JUCE's plug-in glue, compiled in each plug-in target, stays
# instrumented. ThreadSanitizer must see every access: its tree keeps its flags everywhere.
function(tombelo_compile_as_normal_tree target)
    if(TOMBELO_SANITIZE AND NOT TOMBELO_SANITIZE MATCHES "thread" AND NOT TOMBELO_BUILD_FUZZ)
        set_property(TARGET ${target} PROPERTY COMPILE_OPTIONS "")
    endif()
endfunction()
