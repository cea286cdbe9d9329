# Running Windows programs under Wine for tests: a fresh prefix in a
# temporary folder, registry values, services, and a sure end.
#
# Sourced by the test scripts beside it (bash, `set -euo pipefail`):
#
#   source wine_prefix.sh
#   wine_enter_netns "$0" "$@"        # first: re-runs the script in a network
#                                     # namespace of its own (loopback only)
#   wine_prefix_create                # fresh prefix, its services started;
#                                     # its end is trapped
#   wine_reg_add 'HKLM\SOFTWARE\...' NAME REG_SZ VALUE
#   wine_run LOGNAME program.exe ARGS # output in $WINE_LOGS/LOGNAME.log
#   wine_service_create NAME /linux/path/program.exe
#   wine_service_start NAME
#   wine_service_wait NAME RUNNING 30
#   wine_service_stop NAME 30
#   wine_prefix_destroy               # or left to the end of the script:
#                                     # wineserver -k, every process of the
#                                     # prefix gone, the folder removed
#
# Wine leaves its server running after a command returns, holding on to the
# command's standard output: a test that read that output through a pipe
# would wait for ever. Every Wine command here writes to a file of its own
# in $WINE_LOGS (wine_run), which stays for a look when something fails.
#
# The network namespace keeps every name look-up of the programs under test
# (and of Wine itself) on this machine: the only interface is loopback, so
# a query for the machine's DNS server fails at once instead of leaving.

# Re-runs the calling script in a network namespace of its own unless it
# already runs in one, and brings its loopback interface up.
wine_enter_netns() {
  if [ "${LUMISTO_WINE_NETNS:-}" != "$$" ]; then
    local flags=(--net)
    [ "$(id -u)" -ne 0 ] && flags+=(--map-root-user)
    # The marker holds the process id the script will have after exec, so a
    # script started from inside another one's namespace still gets its own.
    exec unshare "${flags[@]}" -- bash -c 'export LUMISTO_WINE_NETNS=$$; exec "$@"' bash "$@"
  fi
  ip link set lo up
}

# Seconds since the epoch with fractions, for the phase timings.
wine_now() { date +%s.%N; }
wine_elapsed() { awk -v a="$1" -v b="$(wine_now)" 'BEGIN { printf "%.1f", b - a }'; }

# Makes a fresh 64-bit prefix in a temporary folder and traps its end.
# Sets WINEPREFIX and WINE_LOGS (the folder of the commands' output files).
wine_prefix_create() {
  WINE_ROOT=$(mktemp -d "${TMPDIR:-/tmp}/lumisto-wine.XXXXXX")
  trap wine_prefix_destroy EXIT
  trap 'exit 130' INT
  trap 'exit 143' TERM
  export WINEPREFIX=$WINE_ROOT/prefix
  export WINEARCH=win64
  export WINEDEBUG=${WINEDEBUG:--all}
  export DISPLAY=
  # No Mono or Gecko: nothing here needs them, and asking for them would
  # open an installer.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  WINE_LOGS=$WINE_ROOT/logs
  mkdir -p "$WINE_LOGS"
  local start
  start=$(wine_now)
  wine_run wineboot wineboot -i
  wineserver -w
  # A persistent server: without it the server ends shortly after the last
  # Wine command returns, taking a running service with it.
  wineserver -p
  wine_prefix_settle
  echo "wine: prefix ready in $(wine_elapsed "$start") s ($WINEPREFIX)" >&2
}

# Boots the prefix's own services and waits until they have all started:
# until its set of processes has stayed the same for 2 s (30 s at most).
# Until then a program run from a console that calls the service dispatcher
# can take over the control pipe of a service the service manager is
# starting: Wine's dispatcher looks for the pipe of the latest start.
wine_prefix_settle() {
  wine_run boot reg query 'HKLM\SYSTEM\CurrentControlSet\Control' /v ServiceCurrent || true
  local deadline=$((SECONDS + 30)) quiet=0 now before=""
  while ((quiet < 8 && SECONDS < deadline)); do
    sleep 0.25
    now=$(wine_prefix_pids)
    if [ "$now" = "$before" ]; then quiet=$((quiet + 1)); else quiet=0; fi
    before=$now
  done
}

# The process ids of every process of the prefix (the wine server, the
# system services, the programs under test): those whose environment names
# it. The grep that reads the environments carries the name in its own and
# is left out by its process id, which the subshell it replaces prints first.
wine_prefix_pids() {
  local found self path pid
  found=$(
    echo "$BASHPID"
    exec grep -lszxF "WINEPREFIX=$WINEPREFIX" /proc/[0-9]*/environ
  ) || true
  self=${found%%$'\n'*}
  [[ $found == *$'\n'* ]] || return 0
  for path in ${found#*$'\n'}; do
    pid=${path#/proc/}
    pid=${pid%/environ}
    [ "$pid" != "$self" ] && echo "$pid"
  done
  return 0
}

# Ends every process of the prefix and removes it. Safe to call twice.
wine_prefix_destroy() {
  local status=$?
  if [ -n "${WINEPREFIX:-}" ] && [ -d "$WINEPREFIX" ]; then
    local pids
    pids=$(wine_prefix_pids)
    wineserver -k >/dev/null 2>&1 || true
    # The server's clients end on their own once it is gone, a moment later.
    # A process is gone when its /proc entry is (an ending one can no longer
    # show its environment, so it is waited for by the id taken before);
    # what is still there after 30 s is killed by its id.
    local deadline=$((SECONDS + 30)) left pid
    while :; do
      left=$(wine_prefix_pids)
      for pid in $pids; do
        [ -e "/proc/$pid" ] && left+=" $pid"
      done
      [ -z "${left// /}" ] && break
      if ((SECONDS >= deadline)); then
        echo "wine: killing what remains of the prefix: $left" >&2
        kill -KILL $left 2>/dev/null || true
        break
      fi
      sleep 0.1
    done
    if [ "$status" -ne 0 ] && [ -d "${WINE_LOGS:-}" ]; then
      echo "wine: the commands' output is kept in $WINE_LOGS" >&2
      rm -rf "$WINEPREFIX"
    else
      rm -rf "$WINE_ROOT"
    fi
  fi
  return "$status"
}

# wine_run NAME ARGS...: runs `wine ARGS...` with its output in
# $WINE_LOGS/NAME.log (and NAME.log only); returns Wine's exit status.
wine_run() {
  local name=$1
  shift
  wine "$@" >"$WINE_LOGS/$name.log" 2>&1 </dev/null
}

# The Windows form of a Linux path, on Wine's drive Z:.
wine_path() {
  local path
  path=$(realpath "$1")
  echo "Z:${path//\//\\}"
}

# wine_reg_add KEY NAME TYPE DATA: writes one value into the 64-bit view.
wine_reg_add() {
  wine_run reg-add reg add "$1" /v "$2" /t "$3" /d "$4" /f /reg:64 || {
    echo "wine: reg add $1 $2 failed:" >&2
    cat "$WINE_LOGS/reg-add.log" >&2
    return 1
  }
}

# wine_service_create NAME PROGRAM: registers PROGRAM (a Linux path) as the
# service NAME, started on demand.
wine_service_create() {
  wine_run sc-create sc create "$1" binpath= "$(wine_path "$2")" || {
    echo "wine: sc create $1 failed:" >&2
    cat "$WINE_LOGS/sc-create.log" >&2
    return 1
  }
}

wine_service_start() {
  wine_run sc-start sc start "$1" || {
    echo "wine: sc start $1 failed:" >&2
    cat "$WINE_LOGS/sc-start.log" >&2
    return 1
  }
}

# Prints the service's state word (RUNNING, STOPPED, START_PENDING, ...), or
# nothing when the query fails.
wine_service_state() {
  wine_run sc-query sc query "$1" || true
  # Wine's programs end their lines with CR LF.
  awk '{ sub(/\r$/, "") } $1 == "STATE" { print $4; exit }' "$WINE_LOGS/sc-query.log"
}

# wine_service_wait NAME STATE SECONDS: polls until the service is in STATE;
# fails after SECONDS.
wine_service_wait() {
  local deadline=$((SECONDS + $3)) state
  while :; do
    state=$(wine_service_state "$1")
    [ "$state" = "$2" ] && return 0
    if ((SECONDS >= deadline)); then
      echo "wine: service $1 is ${state:-unknown}, not $2, after $3 s" >&2
      return 1
    fi
    sleep 0.2
  done
}

# wine_service_stop NAME SECONDS: sends the stop control until the service
# reports STOPPED (a control sent while it still starts is refused).
wine_service_stop() {
  local deadline=$((SECONDS + $2)) state
  while :; do
    state=$(wine_service_state "$1")
    [ "$state" = STOPPED ] && return 0
    if ((SECONDS >= deadline)); then
      echo "wine: service $1 is ${state:-unknown}, not STOPPED, after $2 s" >&2
      return 1
    fi
    [ "$state" = STOP_PENDING ] || wine_run sc-stop sc stop "$1" || true
    sleep 0.2
  done
}
