# SPDX-License-Identifier: MIT
# The compile flags of the project's own targets, set on each target rather than on the whole
# tree, so that each takes only what applies to it:
#  - the warnings (errors with MARROWGATE_WERROR), on all of our C and C++;
#  - hidden visibility: only what is marked for export leaves a shared library (the five
#    device functions, OLVANE_API), and no program or static library exports by accident;
#  - QT_NO_KEYWORDS, on the targets that compile against Qt's headers only: Qt's signals,
#    slots and emit are spelled Q_SIGNALS, Q_SLOTS and Q_EMIT there, so that the plain words
#    stay free for our own names (the bench's layout has a member called slots).
# The root CMakeLists.txt calls marrowgate_flag_targets once every folder is added: every
# target of the tree gets its flags, also those that a folder adds later, without each
# folder having to remember a call.

set(MARROWGATE_WARNING_FLAGS -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion)
if(MARROWGATE_WERROR)
    list(APPEND MARROWGATE_WARNING_FLAGS -Werror)
endif()

# _marrowgate_gives_qt(OUT LIBRARY...): whether linking any of LIBRARY brings Qt's headers
# into the compilation: a Qt target itself, or one of ours that passes Qt on (PUBLIC or
# INTERFACE). What a library links privately reaches its users' link line only, as
# $<LINK_ONLY:...>, never their compilation, and is not followed.
function(_marrowgate_gives_qt out)
    foreach(library IN LISTS ARGN)
        if(library MATCHES "^Qt6?::")
            set(${out} ON PARENT_SCOPE)
            return()
        endif()
        if(TARGET ${library})
            get_target_property(imported ${library} IMPORTED)
            get_target_property(passed_on ${library} INTERFACE_LINK_LIBRARIES)
            if(NOT imported AND passed_on)
                _marrowgate_gives_qt(passes_qt ${passed_on})
                if(passes_qt)
                    set(${out} ON PARENT_SCOPE)
                    return()
                endif()
            endif()
        endif()
    endforeach()
    set(${out} OFF PARENT_SCOPE)
endfunction()

# marrowgate_target_flags(TARGET): the flags above, on one target that compiles code.
function(marrowgate_target_flags target)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
        return()
    endif()
    set_target_properties(${target} PROPERTIES C_VISIBILITY_PRESET hidden CXX_VISIBILITY_PRESET hidden
                                               VISIBILITY_INLINES_HIDDEN ON)
    target_compile_options(${target} PRIVATE ${MARROWGATE_WARNING_FLAGS})
    get_target_property(linked ${target} LINK_LIBRARIES)
    if(linked)
        _marrowgate_gives_qt(uses_qt ${linked})
        if(uses_qt)
            target_compile_definitions(${target} PRIVATE QT_NO_KEYWORDS)
        endif()
    endif()
endfunction()

# marrowgate_flag_targets(DIRECTORY): marrowgate_target_flags on every target of DIRECTORY and
# of the folders below it.
function(marrowgate_flag_targets directory)
    get_property(targets DIRECTORY ${directory} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        marrowgate_target_flags(${target})
    endforeach()
    get_property(folders DIRECTORY ${directory} PROPERTY SUBDIRECTORIES)
    foreach(folder IN LISTS folders)
        marrowgate_flag_targets(${folder})
    endforeach()
endfunction()
