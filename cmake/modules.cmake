# One static library per module, layered utils <- crypt <- netcli's rooms
# (transport <- discovery <- chat) <- velto. A module is named by its folder
# under src/ ("netcli/chat" is the library velto_netcli_chat). Each module's
# headers are reached through an include root of its own (a link to its
# folder), and a module sees only its own root and those of the modules it
# links: an include against the layering fails to compile.
# PRIVATE_HEADERS stay out of what the modules above see: their root then
# holds one link per public header, and only the module itself and its own
# unit tests (velto_module_root) reach the whole folder.
function(velto_module name)
  cmake_parse_arguments(PARSE_ARGV 1 module "" "" "PRIVATE_HEADERS")
  string(REPLACE "/" "_" id "${name}")
  set(root "${CMAKE_BINARY_DIR}/include/${id}")
  get_filename_component(parent "${root}/${name}" DIRECTORY)
  file(MAKE_DIRECTORY "${parent}")
  file(CREATE_LINK "${CMAKE_SOURCE_DIR}/src/${name}" "${root}/${name}" SYMBOLIC)
  file(GLOB sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/${name}/*.cpp")
  list(FILTER sources EXCLUDE REGEX "_test\\.cpp$")
  add_library(velto_${id} STATIC ${sources})
  if(NOT module_PRIVATE_HEADERS)
    target_include_directories(velto_${id} PUBLIC "${root}")
    return()
  endif()
  set(public "${CMAKE_BINARY_DIR}/include/${id}-public")
  file(REMOVE_RECURSE "${public}")
  file(MAKE_DIRECTORY "${public}/${name}")
  file(GLOB headers CONFIGURE_DEPENDS RELATIVE "${CMAKE_SOURCE_DIR}/src/${name}"
       "${CMAKE_SOURCE_DIR}/src/${name}/*.h")
  list(REMOVE_ITEM headers ${module_PRIVATE_HEADERS})
  foreach(header IN LISTS headers)
    file(CREATE_LINK "${CMAKE_SOURCE_DIR}/src/${name}/${header}" "${public}/${name}/${header}"
         SYMBOLIC)
  endforeach()
  target_include_directories(velto_${id} PRIVATE "${root}" INTERFACE "${public}")
endfunction()

# Lets `target` reach the whole folder of module `name`, private headers too:
# for the module's own unit tests, and tools that measure its insides.
function(velto_module_root target name)
  string(REPLACE "/" "_" id "${name}")
  target_include_directories(${target} PRIVATE "${CMAKE_BINARY_DIR}/include/${id}")
endfunction()
