# The Windows packages' notices, from what they bundle (included by
# ZelvoWindowsPackage.cmake once the bundled files are known):
#   THIRD-PARTY-NOTICES.txt  the maker's notice, then each bundled part: its
#                            files, its licence and where the texts lie
#   licenses/                the full licence texts and copyright files
# installed beside the programs, in the zip and the installer alike; the
# installer's licence page shows the first (ZELVO_LICENSE_PAGE).
#
# The texts are the build machine's: the GNU licences from
# /usr/share/common-licenses and the copyright files of the Debian sources
# that were built, which the Qt and libunistring builds keep in a licenses
# folder of their own (scripts/windows.sh), or else those of the Debian
# packages of the same sources installed here.

# The project's own notice, its NOTICE file; its copyright line also goes
# into the installer's version resource.
file(READ "${PROJECT_SOURCE_DIR}/NOTICE" notice)
string(STRIP "${notice}" notice)
string(REGEX MATCH "Copyright [^\n]*" ZELVO_COPYRIGHT "${notice}")

set(notices "${CMAKE_BINARY_DIR}/notices")
file(MAKE_DIRECTORY "${notices}/licenses")

# The source a build in the cache came from, as its .complete stamp says.
function(zelvo_built_source prefix out)
    set(source "")
    if(EXISTS "${prefix}/.complete")
        file(STRINGS "${prefix}/.complete" line REGEX "^source ")
        string(REGEX REPLACE "^source " "" source "${line}")
    endif()
    set(${out} "${source}" PARENT_SCOPE)
endfunction()

# Copies the first of FILES that exists to licenses/NAME.
function(zelvo_license name)
    foreach(candidate ${ARGN})
        if(EXISTS "${candidate}")
            configure_file("${candidate}" "${notices}/licenses/${name}" COPYONLY)
            return()
        endif()
    endforeach()
    message(FATAL_ERROR "No licence text for ${name}: looked at ${ARGN}")
endfunction()

get_filename_component(qt_prefix "${Qt5_DIR}/../../.." ABSOLUTE)
zelvo_built_source("${qt_prefix}" qt_source)
zelvo_built_source("${unistring_prefix}" unistring_source)
set(qt_source_note "")
if(qt_source)
    set(qt_source_note ", built from Debian's qtbase-opensource-src ${qt_source}")
endif()
set(unistring_source_note "")
if(unistring_source)
    set(unistring_source_note " ${unistring_source}, built from Debian's source")
endif()
execute_process(COMMAND dpkg-query -W -f=\${Version} mingw-w64-x86-64-dev
                OUTPUT_VARIABLE mingw_version ERROR_QUIET)
execute_process(COMMAND dpkg-query -W -f=\${Version} gcc-mingw-w64-base
                OUTPUT_VARIABLE gcc_version ERROR_QUIET)
if(NOT gcc_version)
    set(gcc_version "${CMAKE_CXX_COMPILER_VERSION}")
endif()

zelvo_license(LGPL-3.txt /usr/share/common-licenses/LGPL-3)
zelvo_license(GPL-3.txt /usr/share/common-licenses/GPL-3)
zelvo_license(GPL-2.txt /usr/share/common-licenses/GPL-2)
# The copyright file a build in the cache kept, or that of the Debian
# package of the very source it was built from.
function(zelvo_built_license name prefix source package)
    if(NOT EXISTS "${prefix}/licenses/copyright")
        execute_process(COMMAND dpkg-query -W -f=\${Version} ${package}
                        OUTPUT_VARIABLE installed ERROR_QUIET)
        if(NOT source OR NOT installed STREQUAL source)
            message(FATAL_ERROR "${prefix} keeps no copyright file, and ${package} here is '${installed}', "
                                "not its source '${source}': build it again with scripts/windows.sh")
        endif()
    endif()
    zelvo_license(${name} "${prefix}/licenses/copyright" /usr/share/doc/${package}/copyright)
endfunction()
zelvo_built_license(Qt-copyright.txt "${qt_prefix}" "${qt_source}" libqt5core5a)
zelvo_built_license(libunistring-copyright.txt "${unistring_prefix}" "${unistring_source}" libunistring2)
zelvo_license(MinGW-w64-copyright.txt /usr/share/doc/mingw-w64-x86-64-dev/copyright
              /usr/share/doc/mingw-w64-common/copyright)
zelvo_license(GCC-copyright.txt /usr/share/doc/gcc-mingw-w64-base/copyright)

# The bundled files by part, as the install rules above name them.
# (Named at configure time: CPack wants the licence page to exist then.)
function(zelvo_file_name target out)
    get_target_property(location ${target} LOCATION)
    get_filename_component(name "${location}" NAME)
    set(${out} "${name}" PARENT_SCOPE)
endfunction()
set(qt_files)
foreach(module ${ZELVO_QT_DLLS})
    zelvo_file_name(Qt5::${module} name)
    string(APPEND qt_files " ${name}")
endforeach()
foreach(plugin ${ZELVO_QT_PLUGINS})
    string(REPLACE ":" ";" plugin "${plugin}")
    list(GET plugin 0 folder)
    list(GET plugin 1 target)
    zelvo_file_name(Qt5::${target} name)
    string(APPEND qt_files " ${folder}/${name}")
endforeach()
set(gcc_files)
set(mingw_files)
foreach(dll ${ZELVO_MINGW_DLLS})
    get_filename_component(name "${dll}" NAME)
    if(name MATCHES "winpthread")
        string(APPEND mingw_files " ${name}")
    else()
        string(APPEND gcc_files " ${name}")
    endif()
endforeach()
get_filename_component(unistring_file "${ZELVO_UNISTRING_DLL}" NAME)

set(summary "Zelvo Searcher ${PROJECT_VERSION} for Windows: notices

zelvo-searcher.exe, zelvo-scan.exe and Korvane ico.ico:

${notice}

They come with the parts below, each under its own licence; the full
texts lie in the licenses folder beside this file.

Qt ${Qt5Core_VERSION} (qtbase${qt_source_note})
  Files:${qt_files}
  Licence: GNU Lesser General Public License version 3, licenses/LGPL-3.txt,
  which adds to licenses/GPL-3.txt. Copyright, and the licences of the
  libraries Qt includes (zlib, libpng, libjpeg, PCRE2, HarfBuzz and more):
  licenses/Qt-copyright.txt. The programs load Qt from these DLLs, so a
  Qt 5.15 of your own build can replace them.

GCC runtime (libstdc++, libgcc) ${gcc_version}
  Files:${gcc_files}
  Licence: GNU General Public License version 3 with the GCC Runtime
  Library Exception: licenses/GCC-copyright.txt, licenses/GPL-3.txt.

MinGW-w64 runtime and winpthreads ${mingw_version}
  Files:${mingw_files}, and the start-up code in each program
  Licence: the Zope Public License 2.1, MIT-style and public-domain
  notices, file by file: licenses/MinGW-w64-copyright.txt.

libunistring${unistring_source_note}
  Files: ${unistring_file}
  Licence: GNU Lesser General Public License version 3 or later
  (licenses/LGPL-3.txt, licenses/GPL-3.txt) or GNU General Public License
  version 2 or later (licenses/GPL-2.txt); copyright:
  licenses/libunistring-copyright.txt. zelvo-scan loads it from this DLL,
  so a build of your own can replace it.
")
file(CONFIGURE OUTPUT "${notices}/THIRD-PARTY-NOTICES.txt" CONTENT "${summary}" @ONLY)
set(ZELVO_LICENSE_PAGE "${notices}/THIRD-PARTY-NOTICES.txt")

install(FILES "${notices}/THIRD-PARTY-NOTICES.txt" DESTINATION .)
install(DIRECTORY "${notices}/licenses" DESTINATION .)
