# Cases of cmake/check_layers.cmake over small source trees made here: a
# layer that includes from itself or below passes; an upward include, an
# include from a layer it does not build on, and a .cpp file left out of its
# layer's list each fail, naming the file.
# Arguments: CHECK (the script), WORK (a scratch folder).
cmake_minimum_required(VERSION 3.25)

# check(<name> <expect: PASS|FAIL> <message regex> <files...>)
# Each file is "<path>=<include>" under WORK/<name>; layers: low, mid, top,
# where mid builds on low and top on mid; listed sources: low/a.cpp,
# mid/b.cpp, top/c.cpp; module/ may use the public header alone.
function(check name expect pattern)
  set(root "${WORK}/${name}")
  file(REMOVE_RECURSE "${root}")
  foreach(spec IN LISTS ARGN)
    string(REPLACE "=" ";" parts "${spec}")
    list(GET parts 0 path)
    list(GET parts 1 include)
    file(WRITE "${root}/${path}" "#include \"${include}\"\n")
  endforeach()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${root} -DLAYERS=low,mid,top -DPROGRAMS=top/main.cpp
            -DLAYER_low_DEPENDS= -DLAYER_low_SOURCES=${root}/low/a.cpp
            -DLAYER_mid_DEPENDS=low -DLAYER_mid_SOURCES=${root}/mid/b.cpp
            -DLAYER_top_DEPENDS=mid -DLAYER_top_SOURCES=${root}/top/c.cpp
            -DPUBLIC_ONLY=${root}/module
            -P ${CHECK}
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  string(REPLACE "\n" " " err "${err}")
  if(expect STREQUAL "PASS" AND NOT status EQUAL 0)
    message(SEND_ERROR "${name}: expected to pass, failed: ${err}")
  elseif(expect STREQUAL "FAIL" AND status EQUAL 0)
    message(SEND_ERROR "${name}: expected to fail, passed")
  elseif(expect STREQUAL "FAIL" AND NOT err MATCHES "${pattern}")
    message(SEND_ERROR "${name}: message does not match '${pattern}': ${err}")
  endif()
endfunction()

check(downward PASS ""
  "low/a.cpp=low/a.h" "low/a.h=<none>/x.h"
  "mid/b.cpp=low/a.h" "top/c.cpp=low/a.h" "top/main.cpp=top/c.h")
check(upward FAIL "src/low/a.h: #include \"mid/b.h\": layer 'low' may include only from low"
  "low/a.cpp=low/a.h" "low/a.h=mid/b.h" "mid/b.cpp=low/a.h" "top/c.cpp=mid/b.h")
check(top_from_low FAIL "src/low/a.cpp: #include \"top/c.h\""
  "low/a.cpp=top/c.h" "mid/b.cpp=low/a.h" "top/c.cpp=mid/b.h")
check(unlisted FAIL "src/mid/extra.cpp: not listed in the sources of layer 'mid'"
  "low/a.cpp=low/a.h" "mid/b.cpp=low/a.h" "mid/extra.cpp=low/a.h" "top/c.cpp=mid/b.h")
check(unlisted_below FAIL "src/mid/deeper/extra.cpp: not listed in the sources of layer 'mid'"
  "low/a.cpp=low/a.h" "mid/b.cpp=low/a.h" "mid/deeper/extra.cpp=low/a.h" "top/c.cpp=mid/b.h")
check(upward_below FAIL "src/low/deeper/a.h: #include \"top/c.h\""
  "low/a.cpp=low/deeper/a.h" "low/deeper/a.h=top/c.h" "mid/b.cpp=low/a.h" "top/c.cpp=mid/b.h")
check(module_public PASS ""
  "low/a.cpp=low/a.h" "mid/b.cpp=low/a.h" "top/c.cpp=mid/b.h"
  "module/m.cpp=local.h" "module/n.cpp=<jpegnorm/jpegnorm.h>")
check(module_core FAIL "module/sub/m.cpp: #include \"top/c.h\": may include only the public header"
  "low/a.cpp=low/a.h" "mid/b.cpp=low/a.h" "top/c.cpp=mid/b.h" "module/sub/m.cpp=top/c.h")
