# zbfiler_public_headers(TARGET FOLDER HEADER...): gives TARGET an include root of its own that
# holds zbfiler/FOLDER/HEADER for the headers listed and no others, so that what links TARGET
# includes its public headers as <zbfiler/FOLDER/HEADER> and cannot reach its internals, nor a
# library it does not link. The root is made anew at each configure, so that a header taken off
# the list is gone from it.
function(zbfiler_public_headers target folder)
  set(root ${CMAKE_BINARY_DIR}/include/${target})
  file(REMOVE_RECURSE ${root})
  foreach(header IN LISTS ARGN)
    set(link ${root}/zbfiler/${folder}/${header})
    get_filename_component(dir ${link} DIRECTORY)
    file(MAKE_DIRECTORY ${dir})
    file(CREATE_LINK ${CMAKE_CURRENT_SOURCE_DIR}/${header} ${link} SYMBOLIC)
  endforeach()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE $<BUILD_INTERFACE:${root}>)
  else()
    target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${root}>)
  endif()
endfunction()
