#!/bin/sh
# case_run.sh <results folder> <test program> <cases, as a GoogleTest filter>
# Runs some of a test program's cases in one process, each case's result into the folder
# (tests/support/case_results/main.cpp), for case_result.sh to check one by one. Passes when the
# program ran every case to its end, whatever the cases gave; fails when the process stopped
# before that (a crash, a sanitizer's report) or after it (a sanitizer's leak check at the exit),
# its output then showing which.
set -u
folder=$1
program=$2
cases=$3
rm -rf "$folder" && mkdir -p "$folder" || exit 1
KORVANE_CASE_RESULTS=$folder "$program" --gtest_filter="$cases"
status=$?
# GoogleTest exits with 1 when a case failed; its case then fails on its own.
if [ -f "$folder/finished" ] && { [ "$status" -eq 0 ] || [ "$status" -eq 1 ]; }; then
  exit 0
fi
if [ -f "$folder/finished" ]; then
  echo "The cases all ended, then the program exited with status $status." >&2
else
  echo "The program exited with status $status before its cases had all ended." >&2
fi
[ "$status" -eq 0 ] && exit 1
exit "$status"
