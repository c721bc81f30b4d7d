# Which headers a target may include. Headers are included by their path from the repository root
# ("app/shell/quillmere_model.hpp"), but the root itself is no include directory: each library gets a
# folder of its own under build/layers/ that holds links to the headers of its module folder only, at
# the same path, and offers that folder to the targets that link it. A target therefore sees the
# headers of its own module and of the libraries it links (PUBLIC dependencies passing on), and an
# include of a layer above it, or of a module it does not link, fails to build.

# quillmere_module_headers(<target> [HEADERS <files...>])
# Offers the headers of the calling folder (not of its subfolders, which are modules of their own), or
# the HEADERS given, to <target> and every target that links it.
function(quillmere_module_headers target)
  cmake_parse_arguments(ARG "" "" "HEADERS" ${ARGN})
  if(ARG_HEADERS)
    set(headers ${ARG_HEADERS})
  else()
    file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.hpp)
  endif()
  file(RELATIVE_PATH module ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(root ${CMAKE_BINARY_DIR}/layers/${target})
  # Written anew at every configure, so a moved or removed header leaves no link behind.
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/${module})
  foreach(header IN LISTS headers)
    get_filename_component(name ${header} NAME)
    file(CREATE_LINK ${header} ${root}/${module}/${name} SYMBOLIC)
  endforeach()
  quillmere_offer_headers(${target} ${root})
endfunction()

# quillmere_folder_headers(<target> <folder>)
# Offers the whole of <folder> (a path from the repository root, subfolders included) to <target> and
# the targets that link it: for the test and benchmark support, which every test may use.
function(quillmere_folder_headers target folder)
  set(root ${CMAKE_BINARY_DIR}/layers/${target})
  get_filename_component(parent ${root}/${folder} DIRECTORY)
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
  quillmere_offer_headers(${target} ${root})
endfunction()

function(quillmere_offer_headers target root)
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
