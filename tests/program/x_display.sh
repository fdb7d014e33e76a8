# What the program's window tests share, sourced by them: the waits against
# the run's one deadline, the program's state, a virtual X display and the
# look at the crash report. The script that sources it sets deadline (in
# SECONDS) and fail, and keeps the program's pid in pid.

#   wait_for COMMAND...   true once COMMAND succeeds before the deadline
wait_for() {
  while ! "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.05
  done
}

pid=""
running() { [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; }
ended() { ! running; }

# start_xvfb SIZE: an Xvfb screen of SIZE (WxH) as DISPLAY, its pid in
# xvfb_pid. The server picks a free display number itself and writes it to
# fd 3, so tests running side by side never race for one. It must not reset
# when its last client leaves: a reset as one look at the window ends can
# refuse the program's connection, and SDL then quietly runs without a
# window.
xvfb_pid=""
start_xvfb() {
  Xvfb -displayfd 3 -screen 0 "$1x24" -dpi 96 -nolisten tcp -noreset 3>display 2>xvfb.log &
  xvfb_pid=$!
  display_known() { [ -s display ] || ! kill -0 "$xvfb_pid" 2>/dev/null; }
  wait_for display_known || fail "Xvfb gave no display number in time"
  [ -s display ] || fail "Xvfb did not start: $(cat xvfb.log)"
  export DISPLAY=":$(head -1 display)"
}

# The crash report lies beside the executable, in the run's bin folder.
no_crash_line() {
  if grep -q '^\[crash\]' bin/vornrace_crash.txt 2>/dev/null; then
    fail "the crash report has: $(grep '^\[crash\]' bin/vornrace_crash.txt)"
  fi
}
