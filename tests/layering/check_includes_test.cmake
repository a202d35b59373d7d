# Runs the build's include check on a small tree with one offence of each kind beside includes
# that are allowed, and fails unless exactly the offences are reported.
file(REMOVE_RECURSE ${TREE})
function(source path text)
  file(WRITE ${TREE}/${path} "${text}\n")
endfunction()
source(src/ui/climbs.cpp "#include \"../database/value.h\"")
source(src/common/reaches_sqlite.cpp "#include <sqlite3.h>")
source(src/common/reaches_openssl.h "  #  include <openssl/evp.h>")
source(src/database/reaches_engine.cpp "#include \"sqlite/engine_sqlite.h\"")
source(src/database/sqlite/engine_sqlite.h "#pragma once")
source(tests/support/climbs_too.cpp "#include \"../../src/base/error.h\"")
# Allowed: SQLite and OpenSSL in the SQLite engine and in the tests, includes from a root.
source(src/database/sqlite/uses_sqlite.cpp "#include <sqlite3.h>\n#include <openssl/evp.h>")
source(src/database/sqlite/from_root.cpp "#include \"database/sqlite/engine_sqlite.h\"")
source(tests/support/db.cpp "#include <sqlite3.h>\n#include \"support/db.h\"")

execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${TREE} -P ${CHECKER}
  RESULT_VARIABLE result ERROR_VARIABLE output)
if(result EQUAL 0)
  message(FATAL_ERROR "the check passed a tree with offences")
endif()
foreach(offender IN ITEMS src/ui/climbs.cpp src/common/reaches_sqlite.cpp
        src/common/reaches_openssl.h src/database/reaches_engine.cpp tests/support/climbs_too.cpp)
  string(FIND "${output}" "${offender}:" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the check missed ${offender}:\n${output}")
  endif()
endforeach()
foreach(allowed IN ITEMS uses_sqlite.cpp from_root.cpp tests/support/db.cpp)
  string(FIND "${output}" "${allowed}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the check refused ${allowed}:\n${output}")
  endif()
endforeach()

# The same tree without its offences passes.
file(REMOVE ${TREE}/src/ui/climbs.cpp ${TREE}/src/common/reaches_sqlite.cpp
     ${TREE}/src/common/reaches_openssl.h ${TREE}/src/database/reaches_engine.cpp
     ${TREE}/tests/support/climbs_too.cpp)
execute_process(COMMAND ${CMAKE_COMMAND} -DROOT=${TREE} -P ${CHECKER}
  RESULT_VARIABLE result ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the check refused a clean tree:\n${output}")
endif()
