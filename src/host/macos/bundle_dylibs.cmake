# Makes the app bundle carry the non-system libraries its executable links (Homebrew's live under
# /opt/homebrew or /usr/local and would not exist on another Mac): each is copied into Contents/Frameworks,
# its install name and every reference to it are rewritten to that copy, and then everything is signed,
# the libraries first and the bundle last: changing a file after signing it would break the signature.
#   cmake -DBUNDLE=path/Wispkins.app -DEXECUTABLE=Wispkins -P bundle_dylibs.cmake
# Runs on macOS only (otool, install_name_tool, codesign).
foreach(required BUNDLE EXECUTABLE)
  if(NOT DEFINED ${required})
    message(FATAL_ERROR "bundle_dylibs.cmake needs -D${required}=...")
  endif()
endforeach()
set(frameworks ${BUNDLE}/Contents/Frameworks)
set(main ${BUNDLE}/Contents/MacOS/${EXECUTABLE})

# Libraries a Mach-O file links that are not part of the system.
function(foreign_libraries file out)
  execute_process(COMMAND otool -L ${file} OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "otool -L ${file} failed")
  endif()
  string(REPLACE "\n" ";" lines "${listing}")
  list(POP_FRONT lines)  # the file's own name
  set(found)
  foreach(line ${lines})
    if(line MATCHES "^[ \t]+([^ \t]+) \\(")
      set(lib ${CMAKE_MATCH_1})
      if(NOT lib MATCHES "^(/usr/lib/|/System/|@)")
        list(APPEND found ${lib})
      endif()
    endif()
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

file(MAKE_DIRECTORY ${frameworks})
set(pending ${main})
set(done)
while(pending)
  list(POP_FRONT pending file)
  foreign_libraries(${file} libs)
  foreach(lib ${libs})
    get_filename_component(name ${lib} NAME)
    if(NOT EXISTS ${frameworks}/${name})
      file(REAL_PATH ${lib} real)
      file(COPY_FILE ${real} ${frameworks}/${name})
      file(CHMOD ${frameworks}/${name} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
      execute_process(COMMAND install_name_tool -id @rpath/${name} ${frameworks}/${name} COMMAND_ERROR_IS_FATAL ANY)
      list(APPEND pending ${frameworks}/${name})
    endif()
    execute_process(COMMAND install_name_tool -change ${lib} @executable_path/../Frameworks/${name} ${file}
                    COMMAND_ERROR_IS_FATAL ANY)
  endforeach()
endwhile()

file(GLOB copied ${frameworks}/*.dylib)
foreach(lib ${copied})
  execute_process(COMMAND codesign --force --sign - ${lib} COMMAND_ERROR_IS_FATAL ANY)
endforeach()
# Ad hoc: runs on the Mac it was built on; distribution needs a Developer ID and notarisation instead.
execute_process(COMMAND codesign --force --sign - ${BUNDLE} COMMAND_ERROR_IS_FATAL ANY)
