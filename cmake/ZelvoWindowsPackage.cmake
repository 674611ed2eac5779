# Windows: the programs with the Qt and MinGW runtime they need, in one
# folder, and two packages of it (cpack in the build directory, which
# scripts/windows.sh runs):
#   zelvo-searcher-VERSION-win64.zip   portable, unpack and run
#   zelvo-searcher-VERSION-win64.exe   an NSIS installer, per machine, under
#                                      Program Files (cmake/NSIS.template.in)
# with VERSION the project's. The scripts read the name from the cache
# (ZELVO_WINDOWS_PACKAGE), so that only this file spells it.
#
# Everything lies beside the programs, as Windows looks for DLLs there and
# Qt for its plugins; the window finds its icon in its own folder when
# started from the Start menu entry, whose working folder that is.
set(ZELVO_WINDOWS_PACKAGE "zelvo-searcher-${PROJECT_VERSION}-win64" CACHE INTERNAL "")

# Qt's libraries and the plugins the programs load: the platform, the
# native style and the icon format.
set(ZELVO_QT_DLLS Core Gui Widgets Network)
foreach(module ${ZELVO_QT_DLLS})
    install(FILES $<TARGET_FILE:Qt5::${module}> DESTINATION .)
endforeach()
# FOLDER:TARGET, each plugin in the folder Qt looks in.
set(ZELVO_QT_PLUGINS platforms:QWindowsIntegrationPlugin styles:QWindowsVistaStylePlugin imageformats:QICOPlugin)
foreach(plugin ${ZELVO_QT_PLUGINS})
    string(REPLACE ":" ";" plugin "${plugin}")
    list(GET plugin 0 folder)
    list(GET plugin 1 target)
    install(FILES $<TARGET_FILE:Qt5::${target}> DESTINATION ${folder})
endforeach()

# The compiler's runtime, as Qt was built against it; Debian ships these
# with their debugging symbols (libstdc++ 23 MB), so stripped copies.
set(runtime "${CMAKE_BINARY_DIR}/mingw-runtime")
file(MAKE_DIRECTORY "${runtime}")
string(REGEX REPLACE "g\\+\\+(-posix)?$" "strip" ZELVO_MINGW_STRIP "${CMAKE_CXX_COMPILER}")
set(ZELVO_MINGW_DLLS)
foreach(dll libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${dll}
                    OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
        message(FATAL_ERROR "The MinGW runtime ${dll} is not where ${CMAKE_CXX_COMPILER} says")
    endif()
    execute_process(COMMAND ${ZELVO_MINGW_STRIP} --strip-unneeded -o "${runtime}/${dll}" "${path}"
                    RESULT_VARIABLE stripped)
    if(NOT stripped EQUAL 0)
        message(FATAL_ERROR "Cannot strip ${path} with ${ZELVO_MINGW_STRIP}")
    endif()
    list(APPEND ZELVO_MINGW_DLLS "${runtime}/${dll}")
endforeach()
install(FILES ${ZELVO_MINGW_DLLS} DESTINATION .)
# The Wine tests load the same DLLs from there.
set(ZELVO_MINGW_RUNTIME "${runtime}" CACHE INTERNAL "")

# libunistring, zelvo-scan's display widths, as the DLL beside it: under
# the LGPL the user may replace it with a build of their own.
get_filename_component(unistring_prefix "${UNISTRING_INCLUDE_DIR}/.." ABSOLUTE)
file(GLOB ZELVO_UNISTRING_DLL "${unistring_prefix}/bin/libunistring-*.dll")
if(NOT ZELVO_UNISTRING_DLL)
    message(FATAL_ERROR "No libunistring DLL in ${unistring_prefix}/bin: build libunistring shared "
                        "(scripts/windows.sh does)")
endif()
install(FILES ${ZELVO_UNISTRING_DLL} DESTINATION .)
get_filename_component(dll_dir "${ZELVO_UNISTRING_DLL}" DIRECTORY)
set(ZELVO_UNISTRING_DLL_DIR "${dll_dir}" CACHE INTERNAL "")

include(ZelvoNotices)

set(ZELVO_README "${CMAKE_BINARY_DIR}/windows-README.txt")
configure_file(${PROJECT_SOURCE_DIR}/cmake/windows-README.txt "${ZELVO_README}" @ONLY)
install(FILES "${ZELVO_README}" DESTINATION . RENAME README.txt)

# Signing, where a certificate is given: the programs as they are installed
# into the package (after stripping, which would break a signature), the
# uninstaller and the installer as makensis writes them
# (cmake/ZelvoCPackOptions.cmake). scripts/sign-windows.sh says how.
install(CODE "
    if(DEFINED ENV{ZELVO_SIGN_CERT})
        foreach(program zelvo-searcher.exe zelvo-scan.exe)
            execute_process(COMMAND \"${PROJECT_SOURCE_DIR}/scripts/sign-windows.sh\"
                                    \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${program}\"
                            RESULT_VARIABLE signed)
            if(NOT signed EQUAL 0)
                message(FATAL_ERROR \"Signing \${program} failed\")
            endif()
        endforeach()
    endif()
")

set(CPACK_GENERATOR "NSIS;ZIP")
set(CPACK_PACKAGE_NAME zelvo-searcher)
set(CPACK_PACKAGE_VENDOR "Korvane")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_FILE_NAME "${ZELVO_WINDOWS_PACKAGE}")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Zelvo Searcher")
set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "Zelvo Searcher")
set(CPACK_STRIP_FILES ON)

set(CPACK_NSIS_PACKAGE_NAME "Zelvo Searcher")
set(CPACK_NSIS_DISPLAY_NAME "Zelvo Searcher ${PROJECT_VERSION}")
# Debian's makensis makes 32-bit installers unless told otherwise, and a
# 64-bit Windows without its 32-bit layer (Wine without wine32) cannot run
# those. (CPack splits CPACK_NSIS_EXECUTABLE_PRE_ARGUMENTS at spaces, so the
# command goes into the script instead.)
set(CPACK_NSIS_DEFINES "Target amd64-unicode")
set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
set(CPACK_NSIS_MUI_ICON "${PROJECT_SOURCE_DIR}/untitled/Korvane ico.ico")
set(CPACK_NSIS_MUI_UNIICON "${PROJECT_SOURCE_DIR}/untitled/Korvane ico.ico")
set(CPACK_NSIS_INSTALLED_ICON_NAME "zelvo-searcher.exe")
set(CPACK_NSIS_UNINSTALL_NAME "Uninstall")
set(CPACK_RESOURCE_FILE_LICENSE "${ZELVO_LICENSE_PAGE}")
set(CPACK_ZELVO_COPYRIGHT "${ZELVO_COPYRIGHT}")
set(CPACK_ZELVO_SIGN_SCRIPT "${PROJECT_SOURCE_DIR}/scripts/sign-windows.sh")
# Read when cpack runs, so that signing follows the environment then.
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/cmake/ZelvoCPackOptions.cmake")
# The installer's script is cmake/NSIS.template.in, found in
# CMAKE_MODULE_PATH: the Start menu entry for all users, the firewall
# rules, the uninstall entry, upgrades and the running-copy check.
include(CPack)
