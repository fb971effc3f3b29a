# The manifest signing key compiled into the program.
set(QV_MANIFEST_KEY "" CACHE STRING
    "PEM files (a list, oldest first) of the RSA public keys (2048 to 4096 bits) manifests may be signed with; empty: an unsigned build")

find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(QV_EMBED_KEY ${CMAKE_CURRENT_LIST_DIR}/embed_key.py)

# qv_manifest_key_source(<out-var> <name> <pem list, oldest first, or empty>)
# Sets <out-var> to a generated source defining TrustedManifestKeys() with the
# keys of the PEM files (relative to the source tree), or with none, and prints
# each key's fingerprint. A key that cannot be used stops the configuration.
function(qv_manifest_key_source out name pems)
  set(cpp ${CMAKE_BINARY_DIR}/generated/${name}/ManifestKey.cpp)
  set(key_args)
  set(key_files)
  foreach(pem IN LISTS pems)
    get_filename_component(pem "${pem}" ABSOLUTE BASE_DIR ${CMAKE_SOURCE_DIR})
    list(APPEND key_files ${pem})
    list(APPEND key_args --key ${pem})
  endforeach()
  if(key_files)
    execute_process(COMMAND ${Python3_EXECUTABLE} ${QV_EMBED_KEY} --check ${key_files}
      RESULT_VARIABLE result OUTPUT_VARIABLE fingerprints ERROR_VARIABLE error
      OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_STRIP_TRAILING_WHITESPACE)
    if(NOT result EQUAL 0)
      message(FATAL_ERROR "${name}: the manifest key cannot be used.\n${error}")
    endif()
    string(REPLACE "\n" "\n-- ${name} trusts " fingerprints "${fingerprints}")
    message(STATUS "${name} trusts ${fingerprints}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${key_files})
  endif()
  add_custom_command(OUTPUT ${cpp}
    COMMAND ${Python3_EXECUTABLE} ${QV_EMBED_KEY} ${key_args} --output ${cpp}
    DEPENDS ${QV_EMBED_KEY} ${key_files}
    COMMENT "Embedding the manifest keys of ${name}")
  set(${out} ${cpp} PARENT_SCOPE)
endfunction()
