# Builds tests/build_settings once for each hostile password and checks what is built in.
#   cmake -DSOURCE=<this folder> -DBINARY=<scratch folder> -DGENERATOR=<generator> -P run.cmake
cmake_policy(SET CMP0007 NEW)
set(passwords
    [[pass"word]]
    [[back\slash]]
    [[trailing\]]
    [["\"\n]]
    [[@PROJECT_VERSION@ ${CMAKE_COMMAND} $ENV{HOME}]]
    "日本語のパスワード")
# A semicolon would split the list above: it has its own entry.
set(count 0)
list(LENGTH passwords total)
foreach(i RANGE ${total})
  if(i EQUAL total)
    set(password "semi;colon")
  else()
    list(GET passwords ${i} password)
  endif()
  set(dir ${BINARY}/${i})
  file(REMOVE_RECURSE ${dir})
  execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${dir} -G ${GENERATOR}
                          "-DETC_DATABASE_PASSWORD=${password}"
                  RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "configure failed for [${password}]: ${err}")
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} --build ${dir} RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "build failed for [${password}]: ${out}${err}")
  endif()
  execute_process(COMMAND ${dir}/check_password "${password}" RESULT_VARIABLE rc
                  ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "wrong password built in for [${password}]: ${err}")
  endif()
  math(EXPR count "${count} + 1")
endforeach()
message(STATUS "${count} passwords built in exactly")
