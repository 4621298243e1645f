# tarv_add_version_resource(TARGET DESCRIPTION): on Windows, gives TARGET's
# executable a version resource (file and product version from the project's
# version, the description shown in the file's properties). Elsewhere it
# does nothing.
set(TARV_VERSION_RESOURCE_TEMPLATE ${CMAKE_CURRENT_LIST_DIR}/version_resource.rc.in)

function(tarv_add_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  enable_language(RC)
  set(TARV_RC_NAME ${target})
  get_target_property(fileName ${target} OUTPUT_NAME)
  if(NOT fileName)
    set(fileName ${target})
  endif()
  set(TARV_RC_FILE_NAME ${fileName}.exe)
  set(TARV_RC_DESCRIPTION "${description}")
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${TARV_VERSION_RESOURCE_TEMPLATE} ${output} @ONLY)
  target_sources(${target} PRIVATE ${output})
endfunction()
