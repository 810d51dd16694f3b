# Writes METAINFO_OUT from METAINFO_IN with PROJECT_VERSION, and a home page
# and screenshots when VELTRANE_HOMEPAGE_URL and VELTRANE_SCREENSHOT_URL are
# set. Included by data/CMakeLists.txt; the tests run it with cmake -P.
foreach(_url VELTRANE_HOMEPAGE_URL VELTRANE_SCREENSHOT_URL)
  # Goes into the XML as it stands.
  if(NOT "${${_url}}" STREQUAL "" AND NOT "${${_url}}" MATCHES "^https?://[^<>&\"' \t]+$")
    message(FATAL_ERROR "${_url} must be an http or https address without blanks, quotes, <, > or &: ${${_url}}")
  endif()
endforeach()

set(METAINFO_HOMEPAGE "")
if(VELTRANE_HOMEPAGE_URL)
  set(METAINFO_HOMEPAGE "\n  <url type=\"homepage\">${VELTRANE_HOMEPAGE_URL}</url>")
endif()

# The pictures of docs/screenshots/ that show the program best, the first the default.
set(METAINFO_SCREENSHOTS "")
if(VELTRANE_SCREENSHOT_URL)
  string(REGEX REPLACE "/+$" "" _base "${VELTRANE_SCREENSHOT_URL}")
  set(_type " type=\"default\"")
  foreach(_shot "main-window:The main window with the connection and matrix panels"
                "player-window:The player window" "tracker-monitor:The tracker monitor")
    string(REGEX MATCH "^[^:]*" _file "${_shot}")
    string(REGEX REPLACE "^[^:]*:" "" _caption "${_shot}")
    string(APPEND METAINFO_SCREENSHOTS "\n    <screenshot${_type}>\n      <caption>${_caption}</caption>"
                                       "\n      <image>${_base}/${_file}.png</image>\n    </screenshot>")
    set(_type "")
  endforeach()
  set(METAINFO_SCREENSHOTS "\n  <screenshots>${METAINFO_SCREENSHOTS}\n  </screenshots>")
endif()

configure_file(${METAINFO_IN} ${METAINFO_OUT} @ONLY)
