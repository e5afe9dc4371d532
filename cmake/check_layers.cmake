cmake_minimum_required(VERSION 3.25)
# Checks the layering of src/ (run by the build, see src/CMakeLists.txt):
#  - every #include "<folder>/..." of a layer's file names its own layer or a
#    layer it builds on, directly or through the layers below;
#  - every .cpp file under a layer's folder is one of its listed sources, so no
#    file is silently left out of the build.
#  - the files of each folder of PUBLIC_ONLY (the Python module) include no
#    header of any layer: they build on the public API alone.
# Arguments: SOURCE_DIR, LAYERS (comma-separated, bottom first), PROGRAMS
# (sources of the executables), LAYER_<name>_DEPENDS and LAYER_<name>_SOURCES,
# PUBLIC_ONLY (comma-separated folders, optional).

string(REPLACE "," ";" layers "${LAYERS}")
string(REPLACE "," ";" programs "${PROGRAMS}")
set(errors "")

foreach(layer IN LISTS layers)
  string(REPLACE "," ";" direct "${LAYER_${layer}_DEPENDS}")
  set(allowed ${layer})
  foreach(dep IN LISTS direct)
    list(APPEND allowed ${dep} ${allowed_${dep}})
  endforeach()
  list(REMOVE_DUPLICATES allowed)
  set(allowed_${layer} ${allowed})
  string(JOIN ", " allowed_text ${allowed})

  string(REPLACE "," ";" listed "${LAYER_${layer}_SOURCES}")
  file(GLOB_RECURSE present "${SOURCE_DIR}/${layer}/*.cpp")
  foreach(file IN LISTS present)
    file(RELATIVE_PATH relative "${SOURCE_DIR}" "${file}")
    if(NOT file IN_LIST listed AND NOT relative IN_LIST programs)
      string(APPEND errors "src/${relative}: not listed in the sources of layer '${layer}' (src/CMakeLists.txt)\n")
    endif()
  endforeach()

  file(GLOB_RECURSE files "${SOURCE_DIR}/${layer}/*.cpp" "${SOURCE_DIR}/${layer}/*.h")
  foreach(file IN LISTS files)
    file(RELATIVE_PATH relative "${SOURCE_DIR}" "${file}")
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      if(line MATCHES "\"([^/\"]+)/[^\"]*\"")
        set(target ${CMAKE_MATCH_1})
        if(target IN_LIST layers AND NOT target IN_LIST allowed)
          string(STRIP "${line}" line)
          string(APPEND errors "src/${relative}: ${line}: layer '${layer}' may include only from ${allowed_text}\n")
        endif()
      endif()
    endforeach()
  endforeach()
endforeach()

string(REPLACE "," ";" public_only "${PUBLIC_ONLY}")
foreach(folder IN LISTS public_only)
  file(GLOB_RECURSE files "${folder}/*.cpp" "${folder}/*.h")
  get_filename_component(name "${folder}" NAME)
  foreach(file IN LISTS files)
    file(RELATIVE_PATH relative "${folder}" "${file}")
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
      if(line MATCHES "\"([^/\"]+)/[^\"]*\"" AND CMAKE_MATCH_1 IN_LIST layers)
        string(STRIP "${line}" line)
        string(APPEND errors "${name}/${relative}: ${line}: may include only the public header <jpegnorm/...>\n")
      endif()
    endforeach()
  endforeach()
endforeach()

if(errors)
  message(FATAL_ERROR "layering broken:\n${errors}")
endif()
