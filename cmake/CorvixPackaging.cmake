# Release archives: a .tar.gz and a .deb on Linux, a .zip on Windows.
set(CPACK_PACKAGE_NAME corvix)
set(CPACK_PACKAGE_VENDOR "corvix developers")
set(CPACK_PACKAGE_CONTACT "corvix developers <corvix@example.invalid>")
# One line, under 80 characters: the synopsis package lists show.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "report the master and backup devices of a device backup package")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_FILE_NAME "corvix-${PROJECT_VERSION}-${CMAKE_SYSTEM_NAME}-${CMAKE_SYSTEM_PROCESSOR}")
if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR "TGZ;DEB")
  # CPack puts the summary first; these lines follow it as the extended
  # description, wrapped by hand (CPack does not), a "." line between
  # paragraphs; no line may start with a ".".
  string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "corvix unpacks one device backup package (a ZIP archive, or a legacy\n"
    "project document that carries one in Base64) into ./tmp, brings the\n"
    "controller configuration inside it up to configuration version V1.4, and\n"
    "prints the MAC addresses of the master and the backup device as a JSON\n"
    "object.\n"
    ".\n"
    "Standard output carries only that report; every step is recorded in the\n"
    "log ./backupfile.log. Each run first deletes ./tmp in the current\n"
    "directory, so run corvix in a directory of its own.")
  # The first Debian revision of each version; docs/debian/changelog names it.
  set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  find_program(CORVIX_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(CORVIX_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  endif()
endif()
# The archives carry the command; the library for programs (component
# "development") comes with `cmake --install` alone. The .deb also carries the
# files only Debian reads (component "debian": changelog.Debian.gz, the
# lintian overrides); cmake/CorvixCPackOptions.cmake picks per generator.
set(CPACK_CORVIX_BUILD_DIR "${CMAKE_BINARY_DIR}")
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};${PROJECT_NAME};Unspecified;/")
set(CPACK_PROJECT_CONFIG_FILE "${CMAKE_CURRENT_LIST_DIR}/CorvixCPackOptions.cmake")
include(CPack)
