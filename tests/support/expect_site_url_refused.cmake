# Runs the vendor site address check on URL and passes only when it refuses the address, with a
# non-zero exit and the refusal that fits: KIND "https" (a scheme other than https, or plain
# http to a host that is not loopback) or "form" (not a scheme and a host alone).
#   cmake -DURL=... -DKIND=https|form -DCHECK=.../vendor_site_url.cmake -P expect_site_url_refused.cmake
execute_process(COMMAND ${CMAKE_COMMAND} -DQUENDRA_VENDOR_SITE_URL=${URL} -P ${CHECK}
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE error)
if(KIND STREQUAL "https")
  set(expected "QUENDRA_VENDOR_SITE_URL must use https (plain http only for a loopback host): \"${URL}\"")
elseif(KIND STREQUAL "form")
  set(expected "QUENDRA_VENDOR_SITE_URL must be a scheme and a host, such as https://vendor.example: \"${URL}\"")
else()
  message(FATAL_ERROR "KIND must be https or form, not \"${KIND}\"")
endif()
if(result EQUAL 0)
  message(FATAL_ERROR "the address was accepted: ${URL}")
endif()
# CMake wraps and indents long messages.
string(REGEX REPLACE "[ \t\r\n]+" " " error_text "${error}")
string(FIND "${error_text}" "${expected}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "refused without saying why as expected (${expected}):\n${error}")
endif()
