# The build's release signing settings. QUENDRA_RELEASE_KEYS: the minisign public keys (the base64
# line of a minisign .pub file, "RW" and 54 more characters) that release manifests must be signed
# with, separated by ";". QUENDRA_INSTALLER_PUBLISHER: the common name of the certificate subject
# that must have signed an installer before it runs on Windows. Included by the top-level
# CMakeLists.txt, or run on its own:
#   cmake -DQUENDRA_RELEASE_KEYS=KEYS -DQUENDRA_INSTALLER_PUBLISHER=NAME -P release_signing.cmake

function(quendra_check_release_keys keys)
  if(keys STREQUAL "")
    message(WARNING "QUENDRA_RELEASE_KEYS is empty: this build will NOT verify release manifests. It runs "
                    "any installer whose SHA-256 matches a manifest from the vendor site, unsigned. Pin the "
                    "vendor's minisign public keys to have every release verified.")
    return()
  endif()
  set(count 0)
  foreach(key IN LISTS keys)
    if(key STREQUAL "")
      continue()
    endif()
    if(NOT key MATCHES "^RW[A-Za-z0-9+/]+$")
      message(FATAL_ERROR "QUENDRA_RELEASE_KEYS: \"${key}\" is not a minisign public key (the base64 line of "
                          "a minisign .pub file, beginning with RW)")
    endif()
    string(LENGTH "${key}" length)
    if(NOT length EQUAL 56)
      message(FATAL_ERROR "QUENDRA_RELEASE_KEYS: \"${key}\" has ${length} characters; a minisign public key has 56")
    endif()
    math(EXPR count "${count} + 1")
  endforeach()
  if(count EQUAL 0)
    message(FATAL_ERROR "QUENDRA_RELEASE_KEYS names no key")
  endif()
  message(STATUS "Release manifests are verified against ${count} pinned minisign key(s)")
endfunction()

function(quendra_check_installer_publisher publisher)
  if(publisher STREQUAL "")
    return()
  endif()
  string(ASCII 1 first_control)
  string(ASCII 31 last_control)
  string(ASCII 127 delete)
  if(publisher MATCHES "[${first_control}-${last_control}${delete}]")
    message(FATAL_ERROR "QUENDRA_INSTALLER_PUBLISHER holds a control character")
  endif()
  if(CMAKE_SCRIPT_MODE_FILE OR WIN32)
    message(STATUS "Installers run only when signed by \"${publisher}\" (Authenticode)")
  else()
    message(STATUS "QUENDRA_INSTALLER_PUBLISHER is checked on Windows only; this build does not check it")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  quendra_check_release_keys("${QUENDRA_RELEASE_KEYS}")
  quendra_check_installer_publisher("${QUENDRA_INSTALLER_PUBLISHER}")
endif()
