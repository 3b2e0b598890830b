# One CMake object library per layer of a source tree, so that the layer
# rules of the folder READMEs are kept by the compiler: a layer's include
# path holds its own folder and the folders of the layers it may use, and
# nothing else, so including a header of any other layer fails to compile.
#
# Some headers are named with their folder ("runtime/py.h",
# "solve/engine.h"). The source root cannot be on the path for those, since
# it would reach every folder; each layer gets instead an include root of
# its own in the build tree, holding links to the folders it may use only.
#
#   zemlor_add_layer(<target> SOURCE_DIR <dir> LAYER <folder>
#                    [USES <folder>...] [INCLUDES <dir>...] [PATH_ONLY] [FLAT])
#
# makes <target> an object library of <dir>/<folder>/**.cpp on that include
# path (none when the folder holds no sources, or with PATH_ONLY, for a
# folder whose sources another target compiles) and sets
# ZEMLOR_LAYER_INCLUDES in the caller to the include path. FLAT takes only
# the folder's own sources, for a folder whose sub-folders are targets of
# their own on another include path (the engines of solve/). A folder may be
# a sub-folder (solve/highs); the include root then links its top folder.
include_guard(GLOBAL)

# Makes `root` hold exactly one link per folder of `folders`, each to
# `dir`/<folder>. A link already right is left alone, so a new configure
# changes no file the compiler saw.
function(_zemlor_layer_root root dir folders)
  file(MAKE_DIRECTORY "${root}")
  file(GLOB present RELATIVE "${root}" LIST_DIRECTORIES true "${root}/*")
  foreach(name IN LISTS present)
    if(NOT name IN_LIST folders)
      file(REMOVE "${root}/${name}")
    endif()
  endforeach()
  foreach(name IN LISTS folders)
    set(link "${root}/${name}")
    if(IS_SYMLINK "${link}")
      file(READ_SYMLINK "${link}" current)
      if(current STREQUAL "${dir}/${name}")
        continue()
      endif()
      file(REMOVE "${link}")
    endif()
    file(CREATE_LINK "${dir}/${name}" "${link}" SYMBOLIC)
  endforeach()
endfunction()

function(zemlor_add_layer target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "PATH_ONLY;FLAT" "SOURCE_DIR;LAYER" "USES;INCLUDES")
  set(folders ${arg_LAYER} ${arg_USES})
  set(links "")
  foreach(folder IN LISTS folders)
    string(REGEX REPLACE "/.*" "" top "${folder}")
    list(APPEND links "${top}")
  endforeach()
  list(REMOVE_DUPLICATES links)
  set(root "${CMAKE_CURRENT_BINARY_DIR}/layer_roots/${target}")
  _zemlor_layer_root("${root}" "${arg_SOURCE_DIR}" "${links}")
  set(includes "${root}")
  foreach(folder IN LISTS folders)
    list(APPEND includes "${arg_SOURCE_DIR}/${folder}")
  endforeach()
  list(APPEND includes ${arg_INCLUDES})
  if(arg_FLAT)
    file(GLOB sources CONFIGURE_DEPENDS "${arg_SOURCE_DIR}/${arg_LAYER}/*.cpp")
  else()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${arg_SOURCE_DIR}/${arg_LAYER}/*.cpp")
  endif()
  if(sources AND NOT arg_PATH_ONLY)
    add_library(${target} OBJECT ${sources})
    target_include_directories(${target} PRIVATE ${includes})
  endif()
  set(ZEMLOR_LAYER_INCLUDES ${includes} PARENT_SCOPE)
endfunction()
