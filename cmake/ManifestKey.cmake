# The manifest signing key compiled into the program.
set(QV_MANIFEST_KEY "" CACHE FILEPATH
    "PEM file of the RSA public key (2048 to 4096 bits) manifests must be signed with; empty: an unsigned build")

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(QV_EMBED_KEY ${CMAKE_CURRENT_LIST_DIR}/embed_key.py)

# qv_manifest_key_source(<out-var> <name> <pem or empty>)
# Sets <out-var> to a generated source defining TrustedManifestKey() with the
# key of <pem> (relative to the source tree), or with none. A key that cannot
# be used stops the configuration.
function(qv_manifest_key_source out name pem)
  set(cpp ${CMAKE_BINARY_DIR}/generated/${name}/ManifestKey.cpp)
  set(key_args)
  if(NOT pem STREQUAL "")
    get_filename_component(pem "${pem}" ABSOLUTE BASE_DIR ${CMAKE_SOURCE_DIR})
    execute_process(COMMAND ${Python3_EXECUTABLE} ${QV_EMBED_KEY} --check ${pem}
      RESULT_VARIABLE result ERROR_VARIABLE error ERROR_STRIP_TRAILING_WHITESPACE)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "${name}: the manifest key cannot be used.\n${error}")
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${pem})
    set(key_args --key ${pem})
  endif()
  add_custom_command(OUTPUT ${cpp}
    COMMAND ${Python3_EXECUTABLE} ${QV_EMBED_KEY} ${key_args} --output ${cpp}
    DEPENDS ${QV_EMBED_KEY} ${pem}
    COMMENT "Embedding the manifest key of ${name}")
  set(${out} ${cpp} PARENT_SCOPE)
endfunction()
