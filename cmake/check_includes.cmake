# Fails when a source of ROOT includes across the layers by a road the include roots cannot close:
# a quoted path that climbs out of its folder ("../"), a quoted path found below the including
# file's own folder (an engine's header reached from the folder above it), or SQLite's or
# OpenSSL's headers outside the SQLite engine, where the system's copies would be found instead of
# the build's. Run by the build before any layer compiles: cmake -DROOT=<source tree> -P <this>.
if(NOT ROOT)
  message(FATAL_ERROR "ROOT (the source tree to check) is not set")
endif()

set(offences)
file(GLOB_RECURSE sources ${ROOT}/src/*.cpp ${ROOT}/src/*.h ${ROOT}/tests/*.cpp ${ROOT}/tests/*.h
     ${ROOT}/tools/*.cpp ${ROOT}/tools/*.h)
foreach(source IN LISTS sources)
  file(RELATIVE_PATH name ${ROOT} ${source})
  get_filename_component(folder ${source} DIRECTORY)
  file(STRINGS ${source} lines REGEX "^[ \t]*#[ \t]*include")
  foreach(line IN LISTS lines)
    if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]*)\"")
      set(path ${CMAKE_MATCH_1})
      if(path MATCHES "(^|/)\\.\\.(/|$)")
        list(APPEND offences "${name}: ${line} (climbs out of its folder)")
      elseif(name MATCHES "^src/" AND path MATCHES "/" AND EXISTS ${folder}/${path})
        list(APPEND offences "${name}: ${line} (reached from the including file's folder)")
      endif()
    elseif(name MATCHES "^src/" AND NOT name MATCHES "^src/database/sqlite/"
           AND line MATCHES "#[ \t]*include[ \t]*<(sqlite3(ext)?\\.h|openssl/[^>]*)>")
      list(APPEND offences "${name}: ${line} (only the SQLite engine uses ${CMAKE_MATCH_1})")
    endif()
  endforeach()
endforeach()

if(offences)
  list(JOIN offences "\n  " text)
  message(FATAL_ERROR "Includes across the layers:\n  ${text}")
endif()
