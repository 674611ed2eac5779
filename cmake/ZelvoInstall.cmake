# Installation helpers for the programs' extra files.
include(GNUInstallDirs)

# zelvo_install_manpage(TEMPLATE): a section 1 man page from TEMPLATE
# (NAME.1.in, its header naming @PROJECT_VERSION@), gzipped at build time
# as Debian wants man pages. Only where man pages are read.
function(zelvo_install_manpage template)
    if(NOT UNIX OR APPLE)
        return()
    endif()
    get_filename_component(name ${template} NAME_WLE)
    set(file ${CMAKE_CURRENT_BINARY_DIR}/${name})
    configure_file(${template} ${file} @ONLY)
    find_program(GZIP gzip REQUIRED)
    set(compressed ${file}.gz)
    add_custom_command(OUTPUT ${compressed}
        COMMAND ${GZIP} -9nc ${file} > ${compressed}
        DEPENDS ${file}
        VERBATIM)
    add_custom_target(manpage-${name} ALL DEPENDS ${compressed})
    install(FILES ${compressed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endfunction()

# zelvo_install_at_prefix(TEMPLATE DESTINATION NAME): installs TEMPLATE as
# DESTINATION/NAME with @ZELVO_DATA_DIR@ replaced at install time, so that it
# names the data directory under the prefix the files really go to: make
# install's, or the package's /usr, whatever the build was configured with.
function(zelvo_install_at_prefix template destination name)
    install(CODE "
        set(ZELVO_DATA_DIR \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/zelvo-searcher\")
        set(target \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${destination}/${name}\")
        message(STATUS \"Installing: \${target}\")
        configure_file(\"${template}\" \"\${target}\" @ONLY)
        # In install_manifest.txt too, so that an uninstall by it removes it.
        list(APPEND CMAKE_INSTALL_MANIFEST_FILES \"\${CMAKE_INSTALL_PREFIX}/${destination}/${name}\")
    ")
endfunction()

# zelvo_windows_resource(TARGET DESCRIPTION): on Windows, gives the program
# the window's icon, a version resource and its manifest.
function(zelvo_windows_resource target description)
    if(NOT WIN32)
        return()
    endif()
    set(ZELVO_RC_ICON "${PROJECT_SOURCE_DIR}/untitled/Korvane ico.ico")
    set(ZELVO_RC_DESCRIPTION "${description}")
    set(ZELVO_RC_NAME "${target}")
    set(ZELVO_RC_MANIFEST "${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest")
    configure_file("${PROJECT_SOURCE_DIR}/cmake/ZelvoWindows.manifest.in" "${ZELVO_RC_MANIFEST}" @ONLY)
    set(rc "${CMAKE_CURRENT_BINARY_DIR}/${target}.rc")
    configure_file("${PROJECT_SOURCE_DIR}/cmake/ZelvoWindows.rc.in" "${rc}" @ONLY)
    target_sources(${target} PRIVATE "${rc}")
endfunction()

# zelvo_install_debian_docs(NOTICE): what a Debian package carries in
# /usr/share/doc/zelvo-searcher: copyright, in Debian's machine-readable
# format with the project's NOTICE in it, and changelog.gz, one entry for
# this version, dated by SOURCE_DATE_EPOCH where it is set.
function(zelvo_install_debian_docs notice)
    find_program(GZIP gzip REQUIRED)
    file(READ ${notice} text)
    string(STRIP "${text}" text)
    # Continuation lines: a space first, and " ." for an empty line.
    string(REGEX REPLACE "\n\n" "\n.\n" text "${text}")
    string(REPLACE "\n" "\n " text "${text}")
    set(ZELVO_NOTICE_DEP5 " ${text}")
    set(doc ${CMAKE_CURRENT_BINARY_DIR}/doc)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/debian-copyright.in ${doc}/copyright @ONLY)
    string(TIMESTAMP ZELVO_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
    configure_file(${PROJECT_SOURCE_DIR}/cmake/debian-changelog.in ${doc}/changelog @ONLY)
    add_custom_command(OUTPUT ${doc}/changelog.gz
        COMMAND ${GZIP} -9nc ${doc}/changelog > ${doc}/changelog.gz
        DEPENDS ${doc}/changelog
        VERBATIM)
    add_custom_target(debian-changelog ALL DEPENDS ${doc}/changelog.gz)
    install(FILES ${doc}/copyright ${doc}/changelog.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zelvo-searcher)
endfunction()
