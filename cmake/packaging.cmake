# The Debian package (cpack -G DEB, or `make package`): both programs, the
# desktop entry and icon (installed by ui/), their manual pages, and the files Debian asks of every package.
if(WIN32)
  return()
endif()

set(ZRD_PACKAGE_MAINTAINER "Seed fc143b35 maintainers <maintainers@users.noreply.c-seed-fc143b35.example>"
    CACHE STRING "Name and address in the package's Maintainer field")
set(zrd_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/zererod)
set(zrd_package_files ${CMAKE_BINARY_DIR}/package-files)

# Manual pages and the changelog are shipped compressed, without a time
# stamp in the gzip header, so that two builds give the same package.
find_program(ZRD_GZIP gzip REQUIRED)
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/changelog.in ${zrd_package_files}/changelog @ONLY)
add_custom_command(
  OUTPUT ${zrd_package_files}/zererod-convert.1.gz ${zrd_package_files}/zererod.1.gz ${zrd_package_files}/changelog.gz
  COMMAND ${ZRD_GZIP} -9nc ${PROJECT_SOURCE_DIR}/docs/zererod-convert.1 > ${zrd_package_files}/zererod-convert.1.gz
  COMMAND ${ZRD_GZIP} -9nc ${PROJECT_SOURCE_DIR}/docs/zererod.1 > ${zrd_package_files}/zererod.1.gz
  COMMAND ${ZRD_GZIP} -9nc ${zrd_package_files}/changelog > ${zrd_package_files}/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/docs/zererod-convert.1 ${PROJECT_SOURCE_DIR}/docs/zererod.1
          ${zrd_package_files}/changelog
  VERBATIM)
add_custom_target(zererod_package_files ALL
  DEPENDS ${zrd_package_files}/zererod-convert.1.gz ${zrd_package_files}/zererod.1.gz ${zrd_package_files}/changelog.gz)

install(FILES ${zrd_package_files}/zererod-convert.1.gz ${zrd_package_files}/zererod.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${zrd_package_files}/changelog.gz packaging/debian/copyright DESTINATION ${zrd_doc_dir})
install(FILES packaging/debian/lintian-overrides
        DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME zererod)

# The manual page names every option --help shows (a native build runs the
# program to ask it).
if(ZRD_BUILD_TESTS AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME manual_page_covers_help
    COMMAND ${PROJECT_SOURCE_DIR}/scripts/check-man-page.sh $<TARGET_FILE:zererod-convert>
            ${PROJECT_SOURCE_DIR}/docs/zererod-convert.1)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zererod)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${ZRD_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "convert UTF-8 Thai web pages to TIS-620 (Windows-874)")
# CPack puts the summary above this as the synopsis line.
set(CPACK_PACKAGE_DESCRIPTION "Zererod turns UTF-8 Thai web pages into single-byte Thai code: TIS-620 with
the Windows-874 extension. Thai letters, typographic marks and numeric or
Latin-1 named character references become one byte each, the page's UTF-8
charset declaration is dropped, and every other byte is copied.
.
The package holds the window program zererod and the command-line converter
zererod-convert, which converts files, pipes, whole folders or files in place
without ever touching the original before its conversion is complete.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# Folders the package owns are created 0755 whatever the umask of the build.
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
include(CPack)
