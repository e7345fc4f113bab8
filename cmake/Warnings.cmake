# Warnings for our own code: JUCE's recommended set for the compiler, with -Wextra
# where that set lacks it (clang's). The framework's module sources never get them:
# they build in their own libraries with -w (cmake/JuceLibraries.cmake).
# CI turns warnings into errors; the default stays off, so that another compiler
# with warnings of its own still builds.
option(KX17_WARNINGS_AS_ERRORS "Fail the build on a warning in our own code" OFF)

set(KX17_EXTRA_WARNINGS -Wall -Wextra $<$<BOOL:${KX17_WARNINGS_AS_ERRORS}>:-Werror>)

function(kx17_enable_warnings)
    foreach(target IN LISTS ARGN)
        target_link_libraries(${target} PRIVATE juce::juce_recommended_warning_flags)
        target_compile_options(${target} PRIVATE ${KX17_EXTRA_WARNINGS})
    endforeach()
endfunction()

# For one of our sources inside a target that otherwise compiles the framework's.
function(kx17_enable_source_warnings)
    get_target_property(recommended juce::juce_recommended_warning_flags INTERFACE_COMPILE_OPTIONS)
    set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS ${recommended} ${KX17_EXTRA_WARNINGS})
endfunction()
