# The build tests' own small harness, sourced by each: check NAME COMMAND...
# runs one case and counts it; report prints the counts and fails the script
# when a case failed.
passed=0 failed=0
check() {
  local name=$1
  shift
  if "$@"; then passed=$((passed + 1)); echo "ok: $name"; else failed=$((failed + 1)); echo "FAILED: $name"; fi
}
report() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
}
