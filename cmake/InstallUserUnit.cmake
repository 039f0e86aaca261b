# SPDX-License-Identifier: MIT
# marrowgate_install_user_unit(PROGRAM): installs PROGRAM.service, from the calling
# directory, as a systemd user unit that starts the installed PROGRAM. Its command names
# the installed program, so the unit is written at install time from the prefix that
# `cmake --install` uses: `--prefix DIR` gives DIR/bin/PROGRAM, where a path fixed when
# configuring would name the wrong program. DESTDIR is only where the files are put, not
# where they run from, so it is no part of the path (the Debian packages' units name
# /usr/bin). The unit goes to lib/ under the prefix whatever the library directory is
# (systemd looks in /usr/lib/systemd/user). In the template, the program is written
# @CMAKE_INSTALL_FULL_BINDIR@/PROGRAM.
function(marrowgate_install_user_unit program)
    install(CODE "set(_marrowgate_unit_name [[${program}]])
                  set(_marrowgate_unit_template [[${CMAKE_CURRENT_SOURCE_DIR}/${program}.service]])
                  set(_marrowgate_unit_written [[${CMAKE_CURRENT_BINARY_DIR}/installed/${program}.service]])
                  set(_marrowgate_unit_bindir [[${CMAKE_INSTALL_BINDIR}]])")
    install(CODE [[
        # A relative --prefix is taken from the current directory, as the files are.
        get_filename_component(_marrowgate_unit_prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
        if(IS_ABSOLUTE "${_marrowgate_unit_bindir}")
            set(_marrowgate_unit_program "${_marrowgate_unit_bindir}/${_marrowgate_unit_name}")
        else()
            set(_marrowgate_unit_program
                "${_marrowgate_unit_prefix}/${_marrowgate_unit_bindir}/${_marrowgate_unit_name}")
        endif()
        # A unit's command line takes % as a specifier and splits at spaces: % is doubled,
        # and a path with a space in it is quoted.
        string(REPLACE "%" "%%" _marrowgate_unit_program "${_marrowgate_unit_program}")
        if(_marrowgate_unit_program MATCHES " ")
            set(_marrowgate_unit_program "\"${_marrowgate_unit_program}\"")
        endif()
        file(READ "${_marrowgate_unit_template}" _marrowgate_unit)
        string(REPLACE "@CMAKE_INSTALL_FULL_BINDIR@/${_marrowgate_unit_name}" "${_marrowgate_unit_program}"
               _marrowgate_unit "${_marrowgate_unit}")
        file(WRITE "${_marrowgate_unit_written}" "${_marrowgate_unit}")
        file(INSTALL "${_marrowgate_unit_written}" DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/systemd/user"
             FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    ]])
endfunction()
