# Install rules and package files: the headers, libvudo.so with its SONAME
# links and libvudo.a, the vudo tool with its links unvudo and vudocat, its manual page and
# bash completion, a CMake package (vudo::vudo, shared, and
# vudo::vudo_static) and a pkg-config file (--static for libvudo.a). Every path is relative to the prefix, so an installed
# tree may be moved: `cmake --install build --prefix DIR` works for any DIR.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VUDO_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/vudo)

# The target already names include/ for installed users; a header folder
# of another name is added to it.
set(VUDO_INCLUDES "")
if(NOT CMAKE_INSTALL_INCLUDEDIR STREQUAL "include")
  set(VUDO_INCLUDES INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endif()
install(TARGETS vudo vudo_public_static EXPORT vudoTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} ${VUDO_INCLUDES})
install(FILES ${PROJECT_SOURCE_DIR}/include/vudo.h ${PROJECT_SOURCE_DIR}/include/vudo.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

if(TARGET vudo_cli)
  install(TARGETS vudo_cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # unvudo and vudocat: the links made beside the tool at build time,
  # installed as links.
  foreach(link unvudo vudocat)
    install(FILES $<TARGET_FILE_DIR:vudo_cli>/${link} DESTINATION ${CMAKE_INSTALL_BINDIR})
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/tools/vudo/vudo.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # man unvudo and man vudocat: links to the one page, which covers all three.
  set(VUDO_MAN_LINKS ${PROJECT_BINARY_DIR}/man1)
  file(MAKE_DIRECTORY ${VUDO_MAN_LINKS})
  file(CREATE_LINK vudo.1 ${VUDO_MAN_LINKS}/unvudo.1 SYMBOLIC)
  file(CREATE_LINK vudo.1 ${VUDO_MAN_LINKS}/vudocat.1 SYMBOLIC)
  install(FILES ${VUDO_MAN_LINKS}/unvudo.1 ${VUDO_MAN_LINKS}/vudocat.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # bash-completion loads a command's file by the command's name, so the
  # two other names are links to vudo's.
  set(VUDO_COMPLETIONS ${PROJECT_BINARY_DIR}/completions)
  configure_file(${PROJECT_SOURCE_DIR}/tools/vudo/vudo.bash-completion ${VUDO_COMPLETIONS}/vudo COPYONLY)
  file(CREATE_LINK vudo ${VUDO_COMPLETIONS}/unvudo SYMBOLIC)
  file(CREATE_LINK vudo ${VUDO_COMPLETIONS}/vudocat SYMBOLIC)
  install(FILES ${VUDO_COMPLETIONS}/vudo ${VUDO_COMPLETIONS}/unvudo ${VUDO_COMPLETIONS}/vudocat
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
endif()

# find_package(vudo) gives the imported targets vudo::vudo (libvudo.so) and
# vudo::vudo_static (libvudo.a, which names the C++ runtime it needs, so
# that a C project links it as it is); a request for
# version 1.x accepts any 1.y.
install(EXPORT vudoTargets NAMESPACE vudo:: DESTINATION ${VUDO_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/vudoConfig.cmake.in
  ${PROJECT_BINARY_DIR}/vudoConfig.cmake INSTALL_DESTINATION ${VUDO_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vudoConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vudoConfig.cmake ${PROJECT_BINARY_DIR}/vudoConfigVersion.cmake
  DESTINATION ${VUDO_CMAKE_DIR})

# vudo.pc finds the prefix from its own place, ${pcfiledir}, so that it
# follows the tree wherever it is installed or moved.
set(VUDO_PC_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(VUDO_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(VUDO_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(VUDO_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  # As many ".." as the pkgconfig folder is deep below the prefix.
  file(RELATIVE_PATH VUDO_PC_UP /prefix/${VUDO_PC_DIR} /prefix)
  string(REGEX REPLACE "/$" "" VUDO_PC_UP "${VUDO_PC_UP}")
  set(VUDO_PC_PREFIX "\${pcfiledir}/${VUDO_PC_UP}")
  set(VUDO_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(VUDO_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
# pkg-config --static: what a C program linking libvudo.a needs beside it,
# as the CMake target has it: the C++ runtime and the threads library.
set(VUDO_PC_LIBS_PRIVATE "")
foreach(lib ${VUDO_CXX_RUNTIME})
  list(APPEND VUDO_PC_LIBS_PRIVATE "-l${lib}")
endforeach()
list(APPEND VUDO_PC_LIBS_PRIVATE "-pthread")
list(JOIN VUDO_PC_LIBS_PRIVATE " " VUDO_PC_LIBS_PRIVATE)
configure_file(${CMAKE_CURRENT_LIST_DIR}/vudo.pc.in ${PROJECT_BINARY_DIR}/vudo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vudo.pc DESTINATION ${VUDO_PC_DIR})

# The check of all this, from an installed tree.
if(VUDO_BUILD_TESTS AND EXISTS ${PROJECT_SOURCE_DIR}/tests/install/CMakeLists.txt)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/install ${PROJECT_BINARY_DIR}/tests/install)
  # That check passes over the parts whose tools are missing: the
  # pkg-config consumer, and the README's pip recipe, which needs venv (on
  # Debian, python3-venv). These entries make ctest's summary say so.
  set(VUDO_NOT_RUN "")
  if(NOT VUDO_PKG_CONFIG)
    list(APPEND VUDO_NOT_RUN "PkgConfigConsumer|pkg-config not found (Debian: apt-get install pkg-config)")
  endif()
  if(VUDO_INSTALL_PYTHON3 AND NOT VUDO_SANITIZE AND NOT VUDO_BUILD_FUZZERS)
    execute_process(COMMAND ${VUDO_INSTALL_PYTHON3} -c "import ensurepip, venv"
                    RESULT_VARIABLE VUDO_VENV_MISSING OUTPUT_QUIET ERROR_QUIET)
    if(VUDO_VENV_MISSING)
      list(APPEND VUDO_NOT_RUN "PythonPipRecipe|python3 cannot make a virtual environment (Debian: apt-get install python3-venv)")
    endif()
  endif()
  foreach(entry ${VUDO_NOT_RUN})
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 name)
    list(GET entry 1 why)
    message(STATUS "${name} not run: ${why}")
    add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} -E echo "${why}")
    set_tests_properties(${name} PROPERTIES DISABLED TRUE)
  endforeach()
endif()
