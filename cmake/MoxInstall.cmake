# Installation and packaging: `cmake --install build [--prefix DIR]` and `cpack` (a .deb).
#
#   bin/                        the programs (mox_add_program installs each)
#   share/moxplayer/            the demo's data; the installed player reads it from there when
#                               there is no copy beside it (MoxProgram::DataFolder)
#   lib/                        the static libraries of the shell (with its media writer), the
#                               toolkit and the engine
#   include/moxplayer/          their headers ("shell/QORShell.h", "keel/Renderer.h", ...)
#   lib/cmake/MoxPlayer/        the CMake package: find_package(MoxPlayer) gives the targets
#                               MoxPlayer::shell (an application's shell with its main),
#                               MoxPlayer::toolkit and MoxPlayer::engine, and each library
#                               as MoxPlayer::<library>
#   lib/pkgconfig/moxplayer.pc  the same for pkg-config users (everything in one); "lib" is
#                               the multiarch folder where there is one (CMakeLists.txt)
#
# Tests, benchmarks, fuzzers and test programs are not installed. Two components: "programs"
# (bin, share: the Debian package moxplayer) and "development" (lib, include: libmoxplayer-dev).
include(CMakePackageConfigHelpers)

set(MOX_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/moxplayer)
set(MOX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/MoxPlayer)

# The libraries an application builds on, in link order (users before what they use).
set(MOX_INSTALLED_LIBRARIES mox_shell_main mox_shell mox_shell_core mox_media mox_keelscene keel
                            mox_gltools mox_scene mox_math mox_foundation mox_program)

# What an application links, by layer.
add_library(mox_shell_app INTERFACE)
target_link_libraries(mox_shell_app INTERFACE mox_shell_main mox_shell)
add_library(mox_toolkit INTERFACE)
target_link_libraries(mox_toolkit INTERFACE mox_gltools mox_scene mox_math mox_foundation)
add_library(mox_engine INTERFACE)
target_link_libraries(mox_engine INTERFACE mox_keelscene keel mox_toolkit)
set_target_properties(mox_shell_app PROPERTIES EXPORT_NAME shell)
set_target_properties(mox_toolkit PROPERTIES EXPORT_NAME toolkit)
set_target_properties(mox_engine PROPERTIES EXPORT_NAME engine)

install(TARGETS ${MOX_INSTALLED_LIBRARIES} mox_shell_app mox_toolkit mox_engine
        EXPORT MoxPlayerTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
        INCLUDES DESTINATION ${MOX_INSTALL_INCLUDEDIR})
foreach(lib IN LISTS MOX_INSTALLED_LIBRARIES)
  get_target_property(dirs ${lib} MOX_PUBLIC_HEADERS)
  if(dirs)
    install(DIRECTORY ${dirs} DESTINATION ${MOX_INSTALL_INCLUDEDIR} COMPONENT development
            FILES_MATCHING PATTERN "*.h")
  endif()
endforeach()
install(EXPORT MoxPlayerTargets NAMESPACE MoxPlayer:: DESTINATION ${MOX_INSTALL_CMAKEDIR}
        COMPONENT development)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/MoxPlayerConfig.cmake.in
                              ${CMAKE_BINARY_DIR}/MoxPlayerConfig.cmake
                              INSTALL_DESTINATION ${MOX_INSTALL_CMAKEDIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/MoxPlayerConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/MoxPlayerConfig.cmake ${CMAKE_BINARY_DIR}/MoxPlayerConfigVersion.cmake
        DESTINATION ${MOX_INSTALL_CMAKEDIR} COMPONENT development)

# pkg-config: one file for everything, libraries in link order.
set(MOX_PC_LIBS "")
foreach(lib IN LISTS MOX_INSTALLED_LIBRARIES)
  string(APPEND MOX_PC_LIBS " -l${lib}")
endforeach()
# The prefix from the file's own folder, so that the file holds wherever the tree is installed.
file(RELATIVE_PATH MOX_PC_PREFIX_FROM_PCDIR /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
string(REGEX REPLACE "/$" "" MOX_PC_PREFIX_FROM_PCDIR "${MOX_PC_PREFIX_FROM_PCDIR}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/moxplayer.pc.in ${CMAKE_BINARY_DIR}/moxplayer.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/moxplayer.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT development)

# Manual pages: one per program, made from its --help and --version by help2man at build time,
# compressed as Debian wants them, installed into man1 with the programs. The sanitizer build
# makes none (its programs are not installed).
find_program(MOX_HELP2MAN help2man)
# The date the pages carry: the release's, as in cmake/debian/changelog.in (2026-12-17 12:00 UTC).
set(MOX_RELEASE_EPOCH 1797508800)
get_property(mox_programs GLOBAL PROPERTY MOX_PROGRAMS)
set(mox_manuals "")
if(NOT MOX_HELP2MAN)
  message(WARNING "help2man not found: no manual pages (scripts/setup installs it)")
elseif(NOT MOX_SANITIZE)
  foreach(entry IN LISTS mox_programs)
    string(REGEX REPLACE ":.*" "" name "${entry}")
    get_property(summary GLOBAL PROPERTY MOX_PROGRAM_SUMMARY_${name})
    set(manual ${CMAKE_BINARY_DIR}/man/${name}.1)
    add_custom_command(
      OUTPUT ${manual}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${MOX_RELEASE_EPOCH}
              ${MOX_HELP2MAN} --no-info --section=1 "--name=${summary}" --output=${manual}
              $<TARGET_FILE:${name}>
      COMMAND gzip -9nf ${manual}
      DEPENDS ${name}
      COMMENT "Writing the manual page of ${name}"
      VERBATIM)
    list(APPEND mox_manuals ${manual}.gz)
  endforeach()
  add_custom_target(mox_manuals ALL DEPENDS ${mox_manuals})
  install(FILES ${mox_manuals} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
endif()

# The Debian packages: each with its copyright file and changelog in its doc folder. The
# maintainer is a cache setting, for whoever builds and ships the packages.
set(MOX_PACKAGE_MAINTAINER "MoxPlayer developers <maintainers@moxplayer.org>" CACHE STRING
    "The Maintainer field of the Debian packages, \"Name <address>\"")
configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/copyright.in ${CMAKE_BINARY_DIR}/debian/copyright @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/changelog.in ${CMAKE_BINARY_DIR}/debian/changelog @ONLY)
# gzip -n: no name or time in the header, so the same changelog gives the same bytes.
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/debian/changelog.gz
                   COMMAND gzip -9nkf ${CMAKE_BINARY_DIR}/debian/changelog
                   DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog VERBATIM)
add_custom_target(mox_package_docs ALL DEPENDS ${CMAKE_BINARY_DIR}/debian/changelog.gz)
foreach(package_component moxplayer:programs libmoxplayer-dev:development)
  string(REPLACE ":" ";" parts ${package_component})
  list(GET parts 0 package)
  list(GET parts 1 component)
  install(FILES ${CMAKE_BINARY_DIR}/debian/copyright ${CMAKE_BINARY_DIR}/debian/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME moxplayer)
set(CPACK_PACKAGE_VENDOR "MoxPlayer")
set(CPACK_PACKAGE_CONTACT "${MOX_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "real-time demo player and application framework for OpenGL ES 2.0")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME moxplayer)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libmoxplayer-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "libegl-dev, libgles-dev, libx11-dev, libwayland-dev, libxkbcommon-dev, libavformat-dev, libavcodec-dev, libavutil-dev, libswscale-dev, libswresample-dev, pkg-config")
# The first line is the synopsis; the rest, wrapped to fit 80 columns, the extended description.
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION
    "real-time demo player for OpenGL ES 2.0, with its scene tools
MoxPlayer plays an animated 3D scene in step with its music on Wayland or
X11 with EGL, and records it to video files. The package holds the players
MoxPlayer and MoxPlayer-noaa with their demo, the scene viewer mox-view, the
importer mox-import for scenes from other tools, and tools for scenes,
textures and screenshots.")
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "application framework and render engine of MoxPlayer (development files)
The application shell, the toolkit and the Keel render engine of MoxPlayer as
static libraries, with their headers, a CMake package and a pkg-config file,
for programs on OpenGL ES 2.0 with EGL on Wayland or X11.")
include(CPack)
