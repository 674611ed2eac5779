# Windows: the programs with the Qt and MinGW runtime they need, in one
# folder, and two packages of it (cpack in the build directory, which
# scripts/windows.sh runs):
#   zelvo-searcher-1.2.0-win64.zip   portable, unpack and run
#   zelvo-searcher-1.2.0-win64.exe   an NSIS installer, per machine, under Program Files
#
# Everything lies beside the programs, as Windows looks for DLLs there and
# Qt for its plugins; the window finds its icon in its own folder when
# started from the Start menu entry, whose working folder that is.

# Qt's libraries and the plugins the programs load: the platform, the
# native style and the icon format.
set(ZELVO_QT_DLLS Core Gui Widgets Network)
foreach(module ${ZELVO_QT_DLLS})
    install(FILES $<TARGET_FILE:Qt5::${module}> DESTINATION .)
endforeach()
install(FILES $<TARGET_FILE:Qt5::QWindowsIntegrationPlugin> DESTINATION platforms)
install(FILES $<TARGET_FILE:Qt5::QWindowsVistaStylePlugin> DESTINATION styles)
install(FILES $<TARGET_FILE:Qt5::QICOPlugin> DESTINATION imageformats)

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

install(FILES ${PROJECT_SOURCE_DIR}/cmake/windows-README.txt DESTINATION . RENAME README.txt)

set(CPACK_GENERATOR "NSIS;ZIP")
set(CPACK_PACKAGE_NAME zelvo-searcher)
set(CPACK_PACKAGE_VENDOR "Korvane")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_FILE_NAME "zelvo-searcher-${PROJECT_VERSION}-win64")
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
set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)
set(CPACK_NSIS_UNINSTALL_NAME "Uninstall")
# For everyone on the machine: the Start menu entry under all users'
# programs, in the installer and the uninstaller alike. The entry starts the
# window in its own folder (the output path when the link is made), where
# its icon lies.
set(CPACK_NSIS_EXTRA_PREINSTALL_COMMANDS "SetShellVarContext all")
# (Single quotes, and backslashes doubled twice: CPack writes these into its
# configuration file before the script.)
set(CPACK_NSIS_CREATE_ICONS_EXTRA
    "SetOutPath '$INSTDIR'
  CreateShortCut '$SMPROGRAMS\\\\$STARTMENU_FOLDER\\\\Zelvo Searcher.lnk' '$INSTDIR\\\\zelvo-searcher.exe'")
set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "SetShellVarContext all")
# The uninstaller removes the installer's key under the vendor's, not the
# vendor's key itself; by here the former is gone.
set(CPACK_NSIS_DELETE_ICONS_EXTRA "Delete '$SMPROGRAMS\\\\$MUI_TEMP\\\\Zelvo Searcher.lnk'
  DeleteRegKey /ifempty SHCTX 'Software\\\\${CPACK_PACKAGE_VENDOR}'")
include(CPack)
