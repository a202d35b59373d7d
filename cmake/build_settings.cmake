# Writes <dir>/build_settings.h from build_settings.h.in. The database password enters it as a C
# string of \x escapes, one per byte, so that no character of it (a quote, a backslash, a
# non-ASCII letter) can break the build or change what is built in.
function(tmu_write_build_settings dir)
  string(HEX "${ETC_DATABASE_PASSWORD}" hex)
  string(REGEX REPLACE "(..)" "\\\\x\\1" TMU_BUILD_DATABASE_PASSWORD_C "${hex}")
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/build_settings.h.in ${dir}/build_settings.h
                 @ONLY)
endfunction()
