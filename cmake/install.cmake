# Installs the headers, the library and a CMake package so that another project can write
# find_package(corvex CONFIG REQUIRED) and link corvex::corvex.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS corvex EXPORT corvexTargets
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/corvex DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

set(corvex_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/corvex)
install(EXPORT corvexTargets NAMESPACE corvex:: DESTINATION ${corvex_cmake_dir})
configure_package_config_file(cmake/corvexConfig.cmake.in
                              ${PROJECT_BINARY_DIR}/corvexConfig.cmake
                              INSTALL_DESTINATION ${corvex_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/corvexConfigVersion.cmake
                                 COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/corvexConfig.cmake ${PROJECT_BINARY_DIR}/corvexConfigVersion.cmake
        DESTINATION ${corvex_cmake_dir})

# The command-line tool, when it is built, goes to bin beside the package.
if(TARGET corvex_tool)
  install(TARGETS corvex_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
