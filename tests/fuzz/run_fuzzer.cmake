# Runs one fuzzer for SECONDS on a fresh copy of its seeds, so that the inputs
# it adds never land in the source tree. A crash, a leak, undefined behaviour
# or an input that runs past the time-out fails the test; the input that did
# it is left in WORK/artifacts. MAX_LEN, when set and not empty, is the
# largest input tried (libFuzzer's -max_len), and inputs may reach it from
# the start: by its own rule libFuzzer lets them grow by a few bytes at a
# time, and in a run of a minute they stay near the seeds' size.
#   cmake -DFUZZER=<exe> -DSEEDS=<dir> -DWORK=<dir> -DSECONDS=<n> [-DMAX_LEN=<bytes>]
#     -P run_fuzzer.cmake
foreach(var FUZZER SEEDS WORK SECONDS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "run_fuzzer.cmake: ${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/corpus ${WORK}/artifacts)
file(GLOB seeds ${SEEDS}/*)
if(NOT seeds)
  message(FATAL_ERROR "no seeds in ${SEEDS}")
endif()
file(COPY ${seeds} DESTINATION ${WORK}/corpus)

set(max_len)
if(MAX_LEN)
  set(max_len -max_len=${MAX_LEN} -len_control=0)
endif()

execute_process(
  COMMAND ${FUZZER} -max_total_time=${SECONDS} -timeout=10 -print_final_stats=1 ${max_len}
    -artifact_prefix=${WORK}/artifacts/ ${WORK}/corpus
  WORKING_DIRECTORY ${WORK}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed (${result}); its input is in ${WORK}/artifacts")
endif()
