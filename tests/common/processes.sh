# Shell helpers of the test scripts that start programs of their own; source it.

# stop_process PID: asks the process to end, waits up to 5 s, then kills it; returns at once for
# an empty PID or a process that has already gone.
stop_process() { # pid
    local pid=$1 i
    [ -n "$pid" ] || return 0
    kill "$pid" 2>/dev/null || return 0
    for i in $(seq 50); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}
