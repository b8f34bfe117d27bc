# Shared by the link checkers' own tests (sourced): counts each case's outcome against what the
# table expects, and closes with the "N passed, N failed" line.
passed=0 failed=0

# judge_case NAME EXPECTED STATUS OUTPUT: EXPECTED is "pass" (status 0) or a text that a failing
# check (status 1) must print.
judge_case() {
  local name=$1 expected=$2 status=$3 output=$4 ok
  if [[ $expected == pass ]]; then
    ok=$((status == 0))
  else
    ok=$((status == 1))
    [[ $output == *"$expected"* ]] || ok=0
  fi
  if ((ok)); then
    passed=$((passed + 1))
  else
    echo "FAIL $name: expected ${expected}, checker said (status $status):"
    echo "$output" | sed 's/^/    /'
    failed=$((failed + 1))
  fi
}

# close_cases: the summary line; the exit status of the test.
close_cases() {
  echo "$passed passed, $failed failed"
  ((failed == 0))
}
