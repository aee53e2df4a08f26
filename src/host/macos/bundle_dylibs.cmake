# Makes the app bundle carry the non-system libraries its executable links, directly or through other
# libraries (Homebrew's live under /opt/homebrew or /usr/local and would not exist on another Mac), then
# checks it and signs it:
#   1. Contents/Frameworks is emptied, so nothing of an earlier run (an older Homebrew copy, a half-done run)
#      stays.
#   2. Every library reference of the executable and of each copied library is resolved as dyld would: an
#      absolute path as it is, @loader_path against the folder the referring file was copied from, @executable_path
#      against Contents/MacOS, @rpath against the LC_RPATHs of the referring file and of the executable. Each
#      non-system library is copied into Contents/Frameworks and every reference to it is rewritten to that
#      copy. LC_RPATHs that lead out of the bundle are deleted (CMake's build RPATH would otherwise keep
#      /opt/homebrew/lib, which hides a missing copy on the Mac that built it).
#   3. No file of the bundle may still name a path outside the bundle and the system, and none may be built
#      for a newer macOS than the bundle's Info.plist claims (LSMinimumSystemVersion).
#   4. Everything is signed ad hoc, the libraries first and the bundle last: changing a file after signing it
#      would break the signature.
#   cmake -DBUNDLE=path/Wispkins.app -DEXECUTABLE=Wispkins [-DOTOOL=...] [-DINSTALL_NAME_TOOL=...]
#         [-DCODESIGN=...] -P bundle_dylibs.cmake
# The tools default to otool, install_name_tool and codesign (macOS); the tests run it on Linux with LLVM's.
cmake_minimum_required(VERSION 3.25)
foreach(required BUNDLE EXECUTABLE)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "bundle_dylibs.cmake needs -D${required}=...")
  endif()
endforeach()
if(NOT INSTALL_NAME_TOOL)
  set(INSTALL_NAME_TOOL install_name_tool)
endif()
if(NOT CODESIGN)
  set(CODESIGN codesign)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/macho.cmake)

set(frameworks ${BUNDLE}/Contents/Frameworks)
set(macos_dir ${BUNDLE}/Contents/MacOS)
set(main ${macos_dir}/${EXECUTABLE})
set(in_bundle "@executable_path/../Frameworks")
if(NOT EXISTS ${main})
  message(FATAL_ERROR "no executable ${main}")
endif()

# Expands @executable_path and @loader_path at the start of a path; `origin` is the referring file's folder.
function(expand_path path origin out)
  if(path MATCHES "^@executable_path(/.*)?$")
    set(path "${macos_dir}${CMAKE_MATCH_1}")
  elseif(path MATCHES "^@loader_path(/.*)?$")
    set(path "${origin}${CMAKE_MATCH_1}")
  endif()
  set(${out} "${path}" PARENT_SCOPE)
endfunction()

# The file a library reference of a file from `origin` (with those rpaths) loads, or "" when none exists.
function(resolve name origin rpaths out)
  set(found "")
  if(name MATCHES "^@rpath/(.+)$")
    set(rest ${CMAKE_MATCH_1})
    foreach(rpath IN LISTS rpaths)
      expand_path("${rpath}" "${origin}" base)
      if(EXISTS "${base}/${rest}")
        set(found "${base}/${rest}")
        break()
      endif()
    endforeach()
  else()
    expand_path("${name}" "${origin}" candidate)
    if(EXISTS "${candidate}")
      set(found "${candidate}")
    endif()
  endif()
  set(${out} "${found}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${frameworks})
file(MAKE_DIRECTORY ${frameworks})

wispkins_macho_read(${main} executable)
set(executable_rpaths "${executable_RPATHS}")
# Work list: the files to look at, with the folder each came from (for @loader_path) and its rpaths.
set(pending_files ${main})
set(pending_origins ${macos_dir})
set(bundled_names)    # file names in Contents/Frameworks
set(bundled_sources)  # the library each was copied from, same order
while(pending_files)
  list(POP_FRONT pending_files file)
  list(POP_FRONT pending_origins origin)
  wispkins_macho_read(${file} this)
  # dyld looks for @rpath in the referring file's rpaths, then in those of the files that loaded it, up to
  # the executable.
  set(search_rpaths ${this_RPATHS})
  if(NOT file STREQUAL main)
    list(APPEND search_rpaths ${executable_rpaths})
  endif()
  set(edits)
  foreach(name IN LISTS this_DYLIBS)
    wispkins_macho_is_system("${name}" system)
    if(system)
      continue()
    endif()
    get_filename_component(base "${name}" NAME)
    if(name STREQUAL "${in_bundle}/${base}" AND base IN_LIST bundled_names)
      continue()
    endif()
    resolve("${name}" "${origin}" "${search_rpaths}" source)
    if(source STREQUAL "")
      message(FATAL_ERROR "${file} loads ${name}, which is nowhere to be found (rpaths: ${search_rpaths})")
    endif()
    file(REAL_PATH "${source}" real)
    list(FIND bundled_names ${base} at)
    if(at EQUAL -1)
      file(COPY_FILE ${real} ${frameworks}/${base})
      file(CHMOD ${frameworks}/${base} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
      execute_process(COMMAND ${INSTALL_NAME_TOOL} -id @rpath/${base} ${frameworks}/${base} COMMAND_ERROR_IS_FATAL ANY)
      list(APPEND bundled_names ${base})
      list(APPEND bundled_sources ${real})
      # dyld takes @loader_path from the file it loaded, symbolic links resolved.
      get_filename_component(source_dir "${real}" DIRECTORY)
      list(APPEND pending_files ${frameworks}/${base})
      list(APPEND pending_origins ${source_dir})
    else()
      list(GET bundled_sources ${at} earlier)
      if(NOT earlier STREQUAL real)
        message(FATAL_ERROR "two different libraries are called ${base}: ${earlier} and ${real}")
      endif()
    endif()
    if(NOT name STREQUAL "${in_bundle}/${base}")
      list(APPEND edits -change ${name} ${in_bundle}/${base})
    endif()
  endforeach()
  # Every reference now names its copy: a copied library needs no rpath at all, the executable only the
  # bundle's own.
  foreach(rpath IN LISTS this_RPATHS)
    if(NOT file STREQUAL main OR NOT rpath STREQUAL in_bundle)
      list(APPEND edits -delete_rpath ${rpath})
    endif()
  endforeach()
  if(edits)
    execute_process(COMMAND ${INSTALL_NAME_TOOL} ${edits} ${file} COMMAND_ERROR_IS_FATAL ANY)
  endif()
endwhile()

# What the bundle claims to run on, from its own Info.plist.
set(plist ${BUNDLE}/Contents/Info.plist)
set(claimed "")
if(EXISTS ${plist})
  file(READ ${plist} plist_text)
  if(plist_text MATCHES "<key>LSMinimumSystemVersion</key>[ \t\r\n]*<string>([0-9.]+)</string>")
    set(claimed ${CMAKE_MATCH_1})
  endif()
endif()

# The finished bundle, checked file by file.
set(problems)
file(GLOB copied ${frameworks}/*)
foreach(file ${main} ${copied})
  wispkins_macho_read(${file} this)
  foreach(name IN LISTS this_DYLIBS this_ID this_RPATHS)
    wispkins_macho_is_system("${name}" system)
    if(name MATCHES "^/" AND NOT system)
      list(APPEND problems "${file} still names ${name}")
    endif()
  endforeach()
  if(claimed AND this_MINOS AND this_MINOS VERSION_GREATER claimed)
    list(APPEND problems "${file} is built for macOS ${this_MINOS}, newer than the ${claimed} Info.plist claims")
  endif()
endforeach()
if(problems)
  list(JOIN problems "\n  " text)
  message(FATAL_ERROR "the bundle would not run on another Mac:\n  ${text}\nBuild the libraries for the bundle's "
                      "minimum (MACOSX_DEPLOYMENT_TARGET) or configure with a newer CMAKE_OSX_DEPLOYMENT_TARGET.")
endif()

foreach(lib ${copied})
  execute_process(COMMAND ${CODESIGN} --force --sign - ${lib} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
# Ad hoc: runs on the Mac it was built on; distribution needs a Developer ID and notarisation instead.
execute_process(COMMAND ${CODESIGN} --force --sign - ${BUNDLE} COMMAND_ERROR_IS_FATAL ANY)
