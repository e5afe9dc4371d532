# Run by cmake --install: writes jpegnorm.pc for the prefix being installed
# into and installs it beside the libraries. Set by the caller:
# JPEGNORM_PC_TEMPLATE, JPEGNORM_PC_STAGED, JPEGNORM_PC_VERSION and the
# library and include folders, relative to the prefix or absolute.
set(JPEGNORM_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
set(JPEGNORM_PC_DESTINATION "${JPEGNORM_PC_LIBDIR}/pkgconfig")
if(NOT IS_ABSOLUTE "${JPEGNORM_PC_DESTINATION}")
  set(JPEGNORM_PC_DESTINATION "${CMAKE_INSTALL_PREFIX}/${JPEGNORM_PC_DESTINATION}")
endif()
foreach(dir JPEGNORM_PC_LIBDIR JPEGNORM_PC_INCLUDEDIR)
  if(NOT IS_ABSOLUTE "${${dir}}")
    set(${dir} "\${prefix}/${${dir}}")
  endif()
endforeach()
configure_file("${JPEGNORM_PC_TEMPLATE}" "${JPEGNORM_PC_STAGED}" @ONLY)
# file(INSTALL) puts DESTDIR in front, as the other install rules do.
file(INSTALL "${JPEGNORM_PC_STAGED}" DESTINATION "${JPEGNORM_PC_DESTINATION}")
