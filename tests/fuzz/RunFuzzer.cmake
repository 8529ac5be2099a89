# Runs one fuzz target for SECONDS over a fresh working corpus and its seeds, and tells
# how many inputs it ran a second (also into NAME.rate beside the artifacts, for the fuzz stage
# to show).
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
          ${FUZZER} -max_total_time=${SECONDS} -rss_limit_mb=2048 -max_len=${MAX_LEN} -timeout=10
          -entropic_scale_per_exec_time=1 -print_final_stats=1 -artifact_prefix=${ARTIFACTS}
          ${WORK} ${SEEDS}
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
get_filename_component(name ${FUZZER} NAME)
string(REGEX MATCH "stat::number_of_executed_units: *([0-9]+)" units "${output}")
set(units ${CMAKE_MATCH_1})
string(REGEX MATCH "stat::average_exec_per_sec: *([0-9]+)" rate "${output}")
set(rate ${CMAKE_MATCH_1})
if(NOT result EQUAL 0)
  message("${output}")
  message(FATAL_ERROR "${FUZZER} failed (${result}); see the crash file in ${ARTIFACTS}")
endif()
set(line "${name}: ${rate} executions a second (${units} inputs)")
message(STATUS "${line}")
file(WRITE ${ARTIFACTS}${name}.rate "${line}\n")
