# Read by cpack for each package it makes (CPACK_PROJECT_CONFIG_FILE), with
# the environment of that run: where ZELVO_SIGN_CERT names a certificate,
# makensis signs the uninstaller it embeds and the installer it writes
# (scripts/sign-windows.sh; the programs are signed as they are installed).
set(CPACK_ZELVO_FINALIZE "")
if(CPACK_GENERATOR STREQUAL "NSIS" AND DEFINED ENV{ZELVO_SIGN_CERT})
    set(CPACK_ZELVO_FINALIZE "!uninstfinalize '\"${CPACK_ZELVO_SIGN_SCRIPT}\" \"%1\"' = 0
!finalize '\"${CPACK_ZELVO_SIGN_SCRIPT}\" \"%1\"' = 0")
endif()
