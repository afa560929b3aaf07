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
#   lib/pkgconfig/moxplayer.pc  the same for pkg-config users (everything in one)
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

# The Debian packages.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME moxplayer)
set(CPACK_PACKAGE_VENDOR "MoxPlayer")
set(CPACK_PACKAGE_CONTACT "MoxPlayer developers <moxplayer@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "real-time demo player and application framework for OpenGL ES 2.0")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES TRUE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL programs development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME moxplayer)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libmoxplayer-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
    "libegl-dev, libgles-dev, libx11-dev, libwayland-dev, libxkbcommon-dev, libavformat-dev, libavcodec-dev, libavutil-dev, libswscale-dev, libswresample-dev, pkg-config")
set(CPACK_COMPONENT_PROGRAMS_DESCRIPTION
    "MoxPlayer, MoxPlayer-noaa and the tools for scenes, textures and screenshots, with the demo")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
    "The application shell, the toolkit and the Keel engine as static libraries, with headers, a CMake package and a pkg-config file")
include(CPack)
