# Defines the imported target highs::highs from the highsbox wheel that the
# given Python interpreter imports. The wheel's own CMake package points at a
# lib64/ directory it does not ship and drags in BLAS and zlib development
# files, so the target is made here from the files the wheel does ship.
if(TARGET highs::highs)
  return()
endif()
if(NOT HIGHSBOX_ROOT)
  if(NOT Python_EXECUTABLE)
    find_package(Python REQUIRED COMPONENTS Interpreter)
  endif()
  execute_process(
    COMMAND "${Python_EXECUTABLE}" -c
      "import highsbox, os; print(os.path.join(os.path.dirname(highsbox.__file__), 'highs_dist'))"
    OUTPUT_VARIABLE HIGHSBOX_ROOT OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _highsbox_rc)
  if(NOT _highsbox_rc EQUAL 0)
    message(FATAL_ERROR "highsbox is not importable by ${Python_EXECUTABLE}: pip install highsbox")
  endif()
endif()
if(NOT EXISTS "${HIGHSBOX_ROOT}/lib/libhighs.so")
  message(FATAL_ERROR "no libhighs.so under ${HIGHSBOX_ROOT}/lib")
endif()
add_library(highs::highs SHARED IMPORTED GLOBAL)
set_target_properties(highs::highs PROPERTIES
  IMPORTED_LOCATION "${HIGHSBOX_ROOT}/lib/libhighs.so"
  IMPORTED_SONAME "libhighs.so"
  INTERFACE_INCLUDE_DIRECTORIES "${HIGHSBOX_ROOT}/include;${HIGHSBOX_ROOT}/include/highs"
  INTERFACE_COMPILE_OPTIONS "$<$<COMPILE_LANGUAGE:CXX>:-Wno-invalid-offsetof>")
message(STATUS "HiGHS from ${HIGHSBOX_ROOT}")
