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

# pkg-config. The paths start from the .pc file's own directory, so they hold for whatever prefix
# the install is given (cmake --install --prefix included); absolute install directories stay as
# they are. Cflags name the language standard the public headers need.
set(corvex_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(corvex_pc_prefix "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH corvex_pc_up "/${corvex_pc_dir}" "/")  # ../.. for lib/pkgconfig
  string(REGEX REPLACE "/$" "" corvex_pc_up "${corvex_pc_up}")
  set(corvex_pc_prefix "\${pcfiledir}/${corvex_pc_up}")
endif()
foreach(dir IN ITEMS LIBDIR INCLUDEDIR)
  string(TOLOWER ${dir} name)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(corvex_pc_${name} "${CMAKE_INSTALL_${dir}}")
  else()
    set(corvex_pc_${name} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(cmake/corvex.pc.in ${PROJECT_BINARY_DIR}/corvex.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/corvex.pc DESTINATION ${corvex_pc_dir})

# The command-line tool, when it is built, goes to bin beside the package.
if(TARGET corvex_tool)
  install(TARGETS corvex_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
