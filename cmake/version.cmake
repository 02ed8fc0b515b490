# Sets PROJECT_VERSION and PROJECT_VERSION_MAJOR, _MINOR and _PATCH from TEXT
# ("MAJOR.MINOR.PATCH"), as project() does, in the caller's scope; WHAT names
# where TEXT came from when it is not a version.
macro(av_set_project_version text what)
  if(NOT "${text}" MATCHES "^([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    message(FATAL_ERROR "${what} \"${text}\" is not MAJOR.MINOR.PATCH")
  endif()
  set(PROJECT_VERSION ${CMAKE_MATCH_0})
  set(PROJECT_VERSION_MAJOR ${CMAKE_MATCH_1})
  set(PROJECT_VERSION_MINOR ${CMAKE_MATCH_2})
  set(PROJECT_VERSION_PATCH ${CMAKE_MATCH_3})
endmacro()
