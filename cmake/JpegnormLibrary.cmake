# The installed library: libjpegnorm.so (SONAME libjpegnorm.so.<major>) and
# libjpegnorm.a, both made of the objects of the core's layer libraries, the
# public header, a CMake package (find_package(jpegnorm) gives
# jpegnorm::jpegnorm and jpegnorm::jpegnorm_static) and jpegnorm.pc.
#
# Included from the top-level CMakeLists.txt once the core's targets exist.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

find_package(Threads REQUIRED)

# The layers of the core, as src/CMakeLists.txt declares them: one object
# library jpegnorm_<layer> each.
get_directory_property(JPEGNORM_LAYERS DIRECTORY ${PROJECT_SOURCE_DIR}/src
  DEFINITION JPEGNORM_LAYERS)
if(NOT JPEGNORM_LAYERS)
  message(FATAL_ERROR "src/CMakeLists.txt declares no layers")
endif()

# The layers go into a shared library: position-independent code, and only
# the symbols the public header marks JPEGNORM_API are exported. The static
# libraries the executables and tests link are made of the same objects.
set(JPEGNORM_LAYER_OBJECTS "")
foreach(layer IN LISTS JPEGNORM_LAYERS)
  set_target_properties(jpegnorm_${layer} PROPERTIES
    POSITION_INDEPENDENT_CODE ON
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  list(APPEND JPEGNORM_LAYER_OBJECTS $<TARGET_OBJECTS:jpegnorm_${layer}>)
endforeach()

# jpegnorm_library(<target> SHARED|STATIC <export name>): the installed
# library of every layer, as jpegnorm::<export name>.
function(jpegnorm_library target type export_name)
  add_library(${target} ${type} ${JPEGNORM_LAYER_OBJECTS})
  add_library(jpegnorm::${export_name} ALIAS ${target})
  set_target_properties(${target} PROPERTIES
    OUTPUT_NAME jpegnorm
    EXPORT_NAME ${export_name}
    ARCHIVE_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib
    LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
  target_include_directories(${target} INTERFACE
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
    $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
  # The header uses std::span.
  target_compile_features(${target} INTERFACE cxx_std_20)
  # Calls may run on threads of their own (a batch's workers).
  target_link_libraries(${target} PRIVATE Threads::Threads)
  # XMP is edited with expat.
  target_link_libraries(${target} PRIVATE ${JPEGNORM_EXPAT_LIBRARY})
  # The picture comparison decodes with libjpeg-turbo's TurboJPEG.
  if(JPEGNORM_HAVE_TURBOJPEG)
    target_link_libraries(${target} PRIVATE ${JPEGNORM_TURBOJPEG_LIBRARY})
  endif()
  # --verify=pixels decodes with its libjpeg API, and the proof of a turned
  # picture reads DCT coefficients with it.
  if(JPEGNORM_HAVE_LIBJPEG)
    target_link_libraries(${target} PRIVATE ${JPEGNORM_LIBJPEG_LIBRARY})
  endif()
endfunction()

jpegnorm_library(jpegnorm_shared SHARED jpegnorm)
set_target_properties(jpegnorm_shared PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR})
# Every symbol the core needs is inside the library or in libstdc++/libc.
target_link_options(jpegnorm_shared PRIVATE LINKER:--no-undefined)
jpegnorm_library(jpegnorm_static STATIC jpegnorm_static)

install(TARGETS jpegnorm_shared jpegnorm_static EXPORT jpegnormTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/jpegnorm/jpegnorm.h
              ${PROJECT_SOURCE_DIR}/include/jpegnorm/files.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/jpegnorm)

set(JPEGNORM_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/jpegnorm)
install(EXPORT jpegnormTargets NAMESPACE jpegnorm:: DESTINATION ${JPEGNORM_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/jpegnormConfig.cmake.in
  ${PROJECT_BINARY_DIR}/jpegnormConfig.cmake
  INSTALL_DESTINATION ${JPEGNORM_CMAKE_DIR})
# A program built against 1.x runs with any later 1.y.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/jpegnormConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/jpegnormConfig.cmake
  ${PROJECT_BINARY_DIR}/jpegnormConfigVersion.cmake
  DESTINATION ${JPEGNORM_CMAKE_DIR})

# What a program linking the static library links besides it.
set(JPEGNORM_PC_LIBS_PRIVATE "-pthread")
if(JPEGNORM_HAVE_TURBOJPEG)
  string(APPEND JPEGNORM_PC_LIBS_PRIVATE " -lturbojpeg")
endif()
if(JPEGNORM_HAVE_LIBJPEG)
  string(APPEND JPEGNORM_PC_LIBS_PRIVATE " -ljpeg")
endif()

# jpegnorm.pc is written at install time, so that it names the prefix the
# tree is installed into (cmake --install --prefix), not the configured one.
install(CODE "
  set(JPEGNORM_PC_TEMPLATE \"${PROJECT_SOURCE_DIR}/jpegnorm.pc.in\")
  set(JPEGNORM_PC_STAGED \"${PROJECT_BINARY_DIR}/pkgconfig/jpegnorm.pc\")
  set(JPEGNORM_PC_VERSION \"${PROJECT_VERSION}\")
  set(JPEGNORM_PC_LIBS_PRIVATE \"${JPEGNORM_PC_LIBS_PRIVATE}\")
  set(JPEGNORM_PC_LIBDIR \"${CMAKE_INSTALL_LIBDIR}\")
  set(JPEGNORM_PC_INCLUDEDIR \"${CMAKE_INSTALL_INCLUDEDIR}\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/JpegnormPkgConfig.cmake\")
")

if(JPEGNORM_BUILD_TESTS)
  enable_testing()
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/install ${PROJECT_BINARY_DIR}/tests/install)
endif()
