# tarnel_layer_includes(<target>): the target may include the headers of its
# own folder (the folder of the calling CMakeLists.txt) and of the folders
# below it in TARNEL_LAYERS, and no others. Its include path is a folder of
# links to exactly those, so an upward include does not compile.
function(tarnel_layer_includes target)
  get_filename_component(folder ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  list(FIND TARNEL_LAYERS ${folder} top)
  if(top LESS 0)
    message(FATAL_ERROR "src/${folder} has no place in TARNEL_LAYERS (src/CMakeLists.txt)")
  endif()
  set(root ${CMAKE_BINARY_DIR}/layer-includes/${folder})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root})
  foreach(index RANGE ${top})
    list(GET TARNEL_LAYERS ${index} below)
    if(IS_DIRECTORY ${CMAKE_SOURCE_DIR}/src/${below})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/src/${below} ${root}/${below} SYMBOLIC)
    endif()
  endforeach()
  target_include_directories(${target} PUBLIC ${root})
endfunction()
