#!/bin/sh
# case_result.sh <result file without its ending> <name of the run>
# One test case's result, as its run (case_run.sh) left it: passed, skipped (said the way ctest
# recognises a skipped test) or failed with the case's failure messages.
set -u
result=$1
if [ -f "$result.passed" ]; then
  exit 0
fi
if [ -f "$result.skipped" ]; then
  echo "[  SKIPPED ]"
  cat "$result.skipped"
  exit 0
fi
if [ -f "$result.failed" ]; then
  cat "$result.failed"
  echo "(The whole output of the run is that of the test $2.)"
  exit 1
fi
echo "The run $2 left no result for this case."
exit 1
