# Sourced by the scripts that need an X display of their own: start_private_display FIRST LAST
# starts an Xvfb on the first free display number in FIRST..LAST, large enough for a 3840-wide
# screen with the remote beside it, exports DISPLAY and leaves its process id in $xvfb (empty when
# none could be started).
start_private_display() {
  xvfb=""
  local n
  for n in $(seq "$1" "$2"); do
    { [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ]; } && continue
    Xvfb ":$n" -screen 0 4200x2200x24 -nolisten tcp >/dev/null 2>&1 &
    xvfb=$!
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
    # Ours only if it still runs: an Xvfb that found the number taken meanwhile has ended.
    sleep 0.2
    if [ -e "/tmp/.X11-unix/X$n" ] && kill -0 "$xvfb" 2>/dev/null; then export DISPLAY=":$n"; return 0; fi
    xvfb=""
  done
  return 1
}
