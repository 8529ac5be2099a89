# Runs one fuzz target for a short while over a fresh working corpus and its seeds.
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
          ${FUZZER} -max_total_time=20 -rss_limit_mb=2048 -max_len=${MAX_LEN} -timeout=10
          -print_final_stats=1 -artifact_prefix=${ARTIFACTS} ${WORK} ${SEEDS}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${result}); see the crash file in ${ARTIFACTS}")
endif()
