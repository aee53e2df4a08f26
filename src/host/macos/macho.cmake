# Reading Mach-O load commands with otool -l: what a file links, where it looks for @rpath, its own install
# name and the oldest macOS it was built for. Included by the macOS build (configure time) and by
# bundle_dylibs.cmake (build time). OTOOL names the tool (default: otool).

# Sets <prefix>_ID (install name of a library), <prefix>_DYLIBS (every library it loads, by the name written in
# the file), <prefix>_RPATHS (its LC_RPATH entries, in order, repeats kept) and <prefix>_MINOS (the newest
# "minimum macOS" of its parts, empty when it names none). A static archive gives the newest of its members.
# A file otool cannot read gives empty lists; a failing otool stops with an error.
function(wispkins_macho_read file prefix)
  if(NOT OTOOL)
    set(OTOOL otool)
  endif()
  execute_process(COMMAND ${OTOOL} -l ${file} OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${OTOOL} -l ${file} failed: ${errors}")
  endif()
  string(REPLACE ";" "\\;" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(command "")
  set(id "")
  set(dylibs)
  set(rpaths)
  set(minos "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^ *cmd (LC_[A-Z_0-9]+)$")
      set(command ${CMAKE_MATCH_1})
    elseif(line MATCHES "^ +name (.+) \\(offset [0-9]+\\)$")
      set(name "${CMAKE_MATCH_1}")
      if(command STREQUAL "LC_ID_DYLIB")
        set(id "${name}")
      elseif(command MATCHES "^LC_(LOAD|LOAD_WEAK|REEXPORT|LAZY_LOAD|LOAD_UPWARD)_DYLIB$")
        list(APPEND dylibs "${name}")
      endif()
    elseif(line MATCHES "^ +path (.+) \\(offset [0-9]+\\)$" AND command STREQUAL "LC_RPATH")
      list(APPEND rpaths "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^ +(minos|version) ([0-9.]+)$")
      set(version ${CMAKE_MATCH_2})
      if((CMAKE_MATCH_1 STREQUAL "minos" AND command STREQUAL "LC_BUILD_VERSION") OR
         (CMAKE_MATCH_1 STREQUAL "version" AND command STREQUAL "LC_VERSION_MIN_MACOSX"))
        if(minos STREQUAL "" OR version VERSION_GREATER minos)
          set(minos ${version})
        endif()
      endif()
    endif()
  endforeach()
  set(${prefix}_ID "${id}" PARENT_SCOPE)
  set(${prefix}_DYLIBS "${dylibs}" PARENT_SCOPE)
  set(${prefix}_RPATHS "${rpaths}" PARENT_SCOPE)
  set(${prefix}_MINOS "${minos}" PARENT_SCOPE)
endfunction()

# True (in out) when a library name is part of macOS itself: nothing to bundle.
function(wispkins_macho_is_system name out)
  if(name MATCHES "^(/usr/lib/|/System/)")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()
