# How a Windows external is linked.  Like every Windows external it imports
# Pd's API from pd.dll, through an import library made from pd.def; libgcc
# and libstdc++ are linked in, so the .dll needs nothing Windows and Pd do
# not bring; the class's .def names its only two exports.

find_program(MINGW_DLLTOOL_PROGRAM NAMES ${MINGW_DLLTOOL} dlltool REQUIRED)
set(PD_IMPORT_LIBRARY ${CMAKE_BINARY_DIR}/libpd.dll.a)
add_custom_command(OUTPUT ${PD_IMPORT_LIBRARY}
  COMMAND ${MINGW_DLLTOOL_PROGRAM} -d ${CMAKE_SOURCE_DIR}/cmake/pd.def
          -l ${PD_IMPORT_LIBRARY} -D pd.dll
  DEPENDS ${CMAKE_SOURCE_DIR}/cmake/pd.def
  COMMENT "import library for pd.dll")
add_custom_target(pd_import_library DEPENDS ${PD_IMPORT_LIBRARY})

function(moments_windows_link target class extension)
  set(def ${CMAKE_CURRENT_BINARY_DIR}/${class}.def)
  set(CLASS ${class})
  configure_file(${CMAKE_SOURCE_DIR}/cmake/exports.def.in ${def} @ONLY)
  add_dependencies(${target} pd_import_library)
  target_link_libraries(${target} PRIVATE ${PD_IMPORT_LIBRARY})
  target_link_options(${target} PRIVATE ${def} -static-libgcc -static-libstdc++)
  set_target_properties(${target} PROPERTIES
    PREFIX "" SUFFIX ".${extension}"
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}
    LINK_DEPENDS "${def};${PD_IMPORT_LIBRARY}")
endfunction()
