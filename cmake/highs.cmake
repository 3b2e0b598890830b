# Defines the imported target highs::highs (libhighs.so, linked),
# ZEMLOR_HIGHS_LIB_DIR, the folder that holds it, and ZEMLOR_HIGHS_EXTRAS,
# its libhighs_extras.so (which HiGHS opens at run time from its own folder
# for the HiPO interior-point solver; empty for a build without HiPO), from
# the copy of HiGHS
# that scripts/build-highs.sh builds once per machine into its cache. A
# user may name another install prefix of the same version instead, as
# HIGHS_ROOT in CMake's cache (-DHIGHS_ROOT=) or in the environment: the
# version its headers state must be this one.
if(TARGET highs::highs)
  return()
endif()
set(ZEMLOR_HIGHS_VERSION 1.16.1)
if(NOT HIGHS_ROOT AND DEFINED ENV{HIGHS_ROOT} AND NOT "$ENV{HIGHS_ROOT}" STREQUAL "")
  set(HIGHS_ROOT "$ENV{HIGHS_ROOT}")
endif()
if(HIGHS_ROOT)
  set(_highs_config "${HIGHS_ROOT}/include/highs/HConfig.h")
  if(NOT EXISTS "${_highs_config}")
    message(FATAL_ERROR "HIGHS_ROOT=${HIGHS_ROOT} is not a HiGHS install prefix: no include/highs/HConfig.h")
  endif()
  file(STRINGS "${_highs_config}" _highs_version_lines REGEX "^#define HIGHS_VERSION_(MAJOR|MINOR|PATCH) ")
  set(_highs_found "")
  foreach(_highs_part MAJOR MINOR PATCH)
    string(REGEX MATCH "HIGHS_VERSION_${_highs_part} ([0-9]+)" _ "${_highs_version_lines}")
    list(APPEND _highs_found "${CMAKE_MATCH_1}")
  endforeach()
  list(JOIN _highs_found "." _highs_found)
  if(NOT _highs_found STREQUAL ZEMLOR_HIGHS_VERSION)
    message(FATAL_ERROR "HIGHS_ROOT=${HIGHS_ROOT} holds HiGHS ${_highs_found}, not ${ZEMLOR_HIGHS_VERSION}")
  endif()
else()
  if(NOT Python_EXECUTABLE)
    find_package(Python REQUIRED COMPONENTS Interpreter)
  endif()
  # The script builds with the CMake and the generator (and its program)
  # that run this build, which may be those of the build's own
  # environment, with no other on PATH. Its progress (stderr) shows in the
  # build's output; its one line on stdout is the prefix. A second run
  # finds the cache and returns at once.
  set(_highs_env "PYTHON=${Python_EXECUTABLE}" "CXX=${CMAKE_CXX_COMPILER}" "CC=${CMAKE_C_COMPILER}"
                 "CMAKE=${CMAKE_COMMAND}")
  if(CMAKE_GENERATOR MATCHES "^(Ninja|Unix Makefiles)$")
    list(APPEND _highs_env "CMAKE_GENERATOR=${CMAKE_GENERATOR}" "CMAKE_MAKE_PROGRAM=${CMAKE_MAKE_PROGRAM}")
  endif()
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env ${_highs_env} bash "${CMAKE_CURRENT_LIST_DIR}/../scripts/build-highs.sh"
    OUTPUT_VARIABLE HIGHS_ROOT OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _highs_rc)
  if(NOT _highs_rc EQUAL 0)
    message(FATAL_ERROR "building HiGHS ${ZEMLOR_HIGHS_VERSION} failed (scripts/build-highs.sh, output above)")
  endif()
endif()
foreach(_highs_file lib/libhighs.so include/highs/interfaces/highs_c_api.h)
  if(NOT EXISTS "${HIGHS_ROOT}/${_highs_file}")
    message(FATAL_ERROR "no ${_highs_file} under ${HIGHS_ROOT}")
  endif()
endforeach()
# A HiGHS built without HiPO (no OpenBLAS on the machine) has no extras
# library: its barrier runs IPX, and the run's log says so.
if(EXISTS "${HIGHS_ROOT}/lib/libhighs_extras.so")
  set(ZEMLOR_HIGHS_EXTRAS "${HIGHS_ROOT}/lib/libhighs_extras.so")
else()
  set(ZEMLOR_HIGHS_EXTRAS "")
  message(STATUS "HiGHS from ${HIGHS_ROOT} has no HiPO (no lib/libhighs_extras.so): the barrier runs IPX")
endif()
# A patch of scripts/build-highs.sh is known by a line of the header it
# adds to (under include/highs/) that matches `regex`: `out` says whether
# there is one.
function(_zemlor_highs_patched header regex out)
  set(_found "")
  if(EXISTS "${HIGHS_ROOT}/include/highs/${header}")
    file(STRINGS "${HIGHS_ROOT}/include/highs/${header}" _found REGEX "${regex}")
  endif()
  if(_found)
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()
# scripts/build-highs.sh patches HiGHS's task scheduler
# (scripts/highs-scheduler.patch); a HiGHS named by HIGHS_ROOT may lack the
# patch, and then serves the way HiGHS does as released.
_zemlor_highs_patched(parallel/HighsTaskExecutor.h "forgetAfterFork" _highs_patched)
if(_highs_patched)
  set(_highs_definitions ZEMLOR_HIGHS_SCHEDULER_PATCH)
else()
  set(_highs_definitions "")
  message(WARNING "HiGHS from ${HIGHS_ROOT} lacks scripts/highs-scheduler.patch: its runs make their "
                  "worker threads as HiGHS does (a thread the system refuses ends the process), no thread "
                  "keeps workers between runs, and a thread whose run a child was forked in refuses to run "
                  "HiGHS in that child")
endif()
# scripts/build-highs.sh also patches where HiGHS loads its extras library
# (scripts/highs-extras.patch): only for a solver that uses it. A HiGHS
# without the patch loads it at its first "solver" option or log header,
# on whichever thread comes first, and the library then loads it itself as
# its first instance is made, as HiGHS would (highs/blas.cpp).
_zemlor_highs_patched(HighsExternalApi.h "static bool isLoaded\\(\\)" _highs_lazy_extras)
if(_highs_lazy_extras)
  list(APPEND _highs_definitions ZEMLOR_HIGHS_EXTRAS_PATCH)
elseif(ZEMLOR_HIGHS_EXTRAS)
  message(WARNING "HiGHS from ${HIGHS_ROOT} lacks scripts/highs-extras.patch: its extras library (HiPO's, "
                  "with OpenBLAS) is loaded as the first HiGHS instance is made, whatever the solve uses")
endif()
# scripts/build-highs.sh also lets a run leave out the assessment of a
# model that a run assessed and that changed since only through calls that
# assess what they change (scripts/highs-run-assess.patch). Without it,
# every run assesses the whole model, as HiGHS does as released.
_zemlor_highs_patched(lp_data/HighsOptions.h "assess_model_on_run" _highs_run_assess)
if(_highs_run_assess)
  list(APPEND _highs_definitions ZEMLOR_HIGHS_ASSESS_PATCH)
else()
  message(WARNING "HiGHS from ${HIGHS_ROOT} lacks scripts/highs-run-assess.patch: every run assesses the "
                  "whole model again, however little of it changed")
endif()
# The soname the library records, so that what is carried is what the
# loader asks for.
file(GLOB _highs_sonamed "${HIGHS_ROOT}/lib/libhighs.so.*")
add_library(highs::highs SHARED IMPORTED GLOBAL)
set_target_properties(highs::highs PROPERTIES
  IMPORTED_LOCATION "${HIGHS_ROOT}/lib/libhighs.so"
  INTERFACE_INCLUDE_DIRECTORIES "${HIGHS_ROOT}/include;${HIGHS_ROOT}/include/highs"
  INTERFACE_COMPILE_DEFINITIONS "${_highs_definitions}"
  INTERFACE_COMPILE_OPTIONS "$<$<COMPILE_LANGUAGE:CXX>:-Wno-invalid-offsetof>")
set(ZEMLOR_HIGHS_LIB_DIR "${HIGHS_ROOT}/lib")
message(STATUS "HiGHS ${ZEMLOR_HIGHS_VERSION} from ${HIGHS_ROOT}")
