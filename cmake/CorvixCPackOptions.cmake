# Read by CPack for each generator (CPACK_PROJECT_CONFIG_FILE): the .deb gets
# the Debian-only files of the component "debian" beside the command.
if(CPACK_GENERATOR STREQUAL "DEB")
  set(CPACK_INSTALL_CMAKE_PROJECTS
    "${CPACK_CORVIX_BUILD_DIR};corvix;Unspecified;/;${CPACK_CORVIX_BUILD_DIR};corvix;debian;/")
endif()
