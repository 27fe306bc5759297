# The Debian package, made by CPack from what `cmake --install` puts under
# /usr: `cpack -G DEB` in the build folder writes tarnel_<version>_<arch>.deb.
# dpkg-shlibdeps derives the libraries' packages; Depends adds what the
# program needs at run time but does not link: the GStreamer plugins the
# library window plays recordings with, and xdg-utils, through which files,
# folders and outside links open in the desktop's programs.
set(TARNEL_PACKAGE_MAINTAINER "Brevant <support@tarnel.com>"
    CACHE STRING "The Debian package's Maintainer field")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarnel)
set(CPACK_PACKAGE_VENDOR Brevant)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Skype call recorder for the Linux desktop")
set(CPACK_PACKAGE_DESCRIPTION
    "Tarnel attaches to the running Skype client, records both sides of every call as a stereo recording, converts it to MP3 and keeps a library of the recordings, with a tray icon, a recording toolbar and a library window; recordings can be uploaded to an account on the online service.")
set(CPACK_PACKAGE_HOMEPAGE_URL ${TARNEL_SERVICE_URL})
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${TARNEL_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "gstreamer1.0-plugins-good, gstreamer1.0-libav, xdg-utils")
# Transcripts need the speech model; without it recordings are simply not
# transcribed.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "pocketsphinx-en-us")

include(CPack)
