# Which headers a target may include. The layers depend one way: engine <-
# conversion <- (cli, ui_kit <- ui). A library shows the layers above it only
# the headers they are meant to use; its own sources and tests see its whole
# folder. Includes keep their spelling from the project root
# ("engine/converter.h") because both views are folders of links in the build
# tree that mirror the source tree:
#   include/<target>/<folder>/<public header>    one link per public header
#   include-private/<target>/<folder>            one link to the whole folder
# so a new private file needs nothing, and a new public header one line in
# its library's zrd_library_headers call.

# Points `link` at `target`. Where the build machine cannot make links, a
# file is copied (and copied again whenever it changes) and a folder's
# sources fall back to the project root, which builds but checks nothing.
function(zrd_link target link)
  get_filename_component(parent ${link} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  if(IS_SYMLINK ${link})
    file(READ_SYMLINK ${link} current)
    if(current STREQUAL target)
      return()
    endif()
  endif()
  file(REMOVE ${link})
  file(CREATE_LINK ${target} ${link} RESULT failed SYMBOLIC)
  if(failed AND NOT IS_DIRECTORY ${target})
    configure_file(${target} ${link} COPYONLY)
  elseif(failed)
    message(WARNING "No symbolic links here (${failed}): ${link} is left out and the layering is not checked")
  endif()
endfunction()

# The folder of links that gives the target in the current source folder
# (a library, or a program or test of its own) the whole folder to include
# from. Sets <target>'s ZRD_INSIDE property to it for zrd_sees_inside.
function(zrd_own_folder target)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(inside ${CMAKE_BINARY_DIR}/include-private/${target})
  zrd_link(${CMAKE_CURRENT_SOURCE_DIR} ${inside}/${folder})
  if(NOT EXISTS ${inside}/${folder})
    set(inside ${PROJECT_SOURCE_DIR})
  endif()
  # Ahead of any library's public folder, so that each header is reached by
  # one path only.
  target_include_directories(${target} BEFORE PRIVATE ${inside})
  set_property(TARGET ${target} PROPERTY ZRD_INSIDE ${inside})
endfunction()

# zrd_library_headers(<library> [PUBLIC <header>...]): the library's own
# folder for its sources, and the listed headers (relative to the current
# source folder) for whoever links it. A header-only (INTERFACE) library
# only has the public side.
function(zrd_library_headers library)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "PUBLIC")
  get_target_property(type ${library} TYPE)
  if(NOT type STREQUAL "INTERFACE_LIBRARY")
    zrd_own_folder(${library})
  endif()
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(public ${CMAKE_BINARY_DIR}/include/${library})
  set(wanted "")
  foreach(header IN LISTS arg_PUBLIC)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${header})
      message(FATAL_ERROR "${library}: no public header ${folder}/${header}")
    endif()
    zrd_link(${CMAKE_CURRENT_SOURCE_DIR}/${header} ${public}/${folder}/${header})
    list(APPEND wanted ${public}/${folder}/${header})
  endforeach()
  # A header taken off the list stops being reachable at once.
  file(GLOB_RECURSE present LIST_DIRECTORIES false ${public}/*)
  foreach(stale IN LISTS present)
    if(NOT stale IN_LIST wanted)
      file(REMOVE ${stale})
    endif()
  endforeach()
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${library} INTERFACE ${public})
  else()
    target_include_directories(${library} PUBLIC ${public})
  endif()
endfunction()

# A test, benchmark or fuzz target of `library` that reaches its internals.
function(zrd_sees_inside target library)
  get_target_property(inside ${library} ZRD_INSIDE)
  target_include_directories(${target} BEFORE PRIVATE ${inside})
endfunction()
