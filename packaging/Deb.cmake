# The Debian package "fanout", made by CPack's DEB generator (make deb), and the target that
# checks what it holds and installs and removes it (make deb-check, run by CI).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME fanout)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "copy files and folders into many folders at once")
# The summary becomes the Description's first line, this text the lines after it.
set(CPACK_PACKAGE_DESCRIPTION
  "Fanout copies one set of files and folders into each folder of a second set in
one run: a Qt window (fanout) and a command for scripts (fanout-cli) over the
same engine. A file of the same name in a destination is overwritten, skipped,
asked about, or kept while the new file takes the first free numbered name;
each destination can be emptied first.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE ${FANOUT_HOMEPAGE})
# Depends from the libraries the programs link (dpkg-shlibdeps), and what the window loads
# at run time, which no link names: Qt's SVG image plugin for its icon, and a CJK font for
# its Chinese texts (without one every character is a box). Recommended: Qt's Wayland
# plugin, without which a Wayland session runs the window through XWayland, and Qt's own
# texts (dialog buttons) in Chinese.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libqt6svg6, fonts-noto-cjk | fonts-wqy-microhei | fonts-arphic-ukai")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-wayland, qt6-translations-l10n")
# The file managers whose context menus offer "Copy to several folders with Fanout"; Files
# (Nautilus) shows it through nautilus-python. UDisks2 for removable drives (--drives, --watch).
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "python3-nautilus, udisks2")
set(CPACK_DEBIAN_PACKAGE_ENHANCES "dolphin, nemo, nautilus")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

find_program(DPKG dpkg)
if(DPKG)
  execute_process(COMMAND ${DPKG} --print-architecture
                  OUTPUT_VARIABLE FANOUT_DEB_ARCH OUTPUT_STRIP_TRAILING_WHITESPACE)
  add_custom_target(deb-check
    COMMAND ${PROJECT_SOURCE_DIR}/packaging/check_deb.sh
            ${CMAKE_BINARY_DIR}/fanout_${PROJECT_VERSION}_${FANOUT_DEB_ARCH}.deb ${PROJECT_VERSION}
    USES_TERMINAL VERBATIM)
endif()
