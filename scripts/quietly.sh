# shellcheck shell=bash
# quietly COMMAND [ARG...]: runs COMMAND with its output held back, and shows that output on
# standard error when it fails (ninja prints compiler errors on standard output), keeping its exit
# status. Sourced by the scripts that build before they run something.
quietly() {
  local log status=0
  log=$(mktemp "${TMPDIR:-/tmp}/tmu-quietly-XXXXXX")
  "$@" >"$log" 2>&1 || status=$?
  if [ "$status" -ne 0 ]; then
    cat "$log" >&2
    echo "failed ($status): $*" >&2
  fi
  rm -f "$log"
  return "$status"
}
