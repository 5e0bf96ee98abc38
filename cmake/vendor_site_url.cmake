# The vendor site address a build talks to must be an https address; plain http is allowed only
# for a loopback host (the local stand-in of the demo and the tests). Included by the top-level
# CMakeLists.txt, or run on its own: cmake -DQUENDRA_VENDOR_SITE_URL=URL -P vendor_site_url.cmake

function(quendra_check_vendor_site_url url)
  if(NOT url MATCHES "^([A-Za-z][A-Za-z0-9+.-]*)://(\\[[^]/]*\\]|[^]/:?#@]+)(:[0-9]+)?/?$")
    message(FATAL_ERROR "QUENDRA_VENDOR_SITE_URL must be a scheme and a host, such as https://vendor.example: "
                        "\"${url}\"")
  endif()
  string(TOLOWER "${CMAKE_MATCH_1}" scheme)
  string(TOLOWER "${CMAKE_MATCH_2}" host)
  if(scheme STREQUAL "https")
    return()
  endif()
  if(scheme STREQUAL "http" AND host MATCHES "^(localhost|127\\.[0-9]+\\.[0-9]+\\.[0-9]+|\\[::1\\])$")
    return()
  endif()
  message(FATAL_ERROR "QUENDRA_VENDOR_SITE_URL must use https (plain http only for a loopback host): \"${url}\"")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE)
  quendra_check_vendor_site_url("${QUENDRA_VENDOR_SITE_URL}")
endif()
