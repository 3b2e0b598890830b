# Defines the imported targets highs::highs (libhighs.so, linked) and
# highs::extras (libhighs_extras.so, which HiGHS opens at run time from its
# own folder for the HiPO interior-point solver), from the copy of HiGHS
# that scripts/build-highs.sh builds once per machine into its cache. A
# developer may set HIGHS_ROOT to another install prefix of the same
# version instead.
if(TARGET highs::highs)
  return()
endif()
set(ZEMLOR_HIGHS_VERSION 1.16.1)
if(NOT HIGHS_ROOT)
  if(NOT Python_EXECUTABLE)
    find_package(Python REQUIRED COMPONENTS Interpreter)
  endif()
  # The script's progress (stderr) shows in the build's output; its one
  # line on stdout is the prefix. A second run finds the cache and returns
  # at once.
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env "PYTHON=${Python_EXECUTABLE}" "CXX=${CMAKE_CXX_COMPILER}"
            "CC=${CMAKE_C_COMPILER}" bash "${CMAKE_CURRENT_LIST_DIR}/../scripts/build-highs.sh"
    OUTPUT_VARIABLE HIGHS_ROOT OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _highs_rc)
  if(NOT _highs_rc EQUAL 0)
    message(FATAL_ERROR "building HiGHS ${ZEMLOR_HIGHS_VERSION} failed (scripts/build-highs.sh, output above)")
  endif()
endif()
foreach(_highs_file lib/libhighs.so lib/libhighs_extras.so include/highs/interfaces/highs_c_api.h)
  if(NOT EXISTS "${HIGHS_ROOT}/${_highs_file}")
    message(FATAL_ERROR "no ${_highs_file} under ${HIGHS_ROOT}")
  endif()
endforeach()
# The soname the library records, so that what is carried is what the
# loader asks for.
file(GLOB _highs_sonamed "${HIGHS_ROOT}/lib/libhighs.so.*")
add_library(highs::highs SHARED IMPORTED GLOBAL)
set_target_properties(highs::highs PROPERTIES
  IMPORTED_LOCATION "${HIGHS_ROOT}/lib/libhighs.so"
  INTERFACE_INCLUDE_DIRECTORIES "${HIGHS_ROOT}/include;${HIGHS_ROOT}/include/highs"
  INTERFACE_COMPILE_OPTIONS "$<$<COMPILE_LANGUAGE:CXX>:-Wno-invalid-offsetof>")
set(ZEMLOR_HIGHS_LIB_DIR "${HIGHS_ROOT}/lib")
message(STATUS "HiGHS ${ZEMLOR_HIGHS_VERSION} from ${HIGHS_ROOT}")
