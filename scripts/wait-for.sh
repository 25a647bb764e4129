# Sourced by the scripts that wait for programs they started.
# wait_for ASECONDS ACOMMAND...: polls ACOMMAND every 0.1 s until it succeeds (0) or ASECONDS
# pass (1).
wait_for() {
    local seconds=$1
    shift
    local deadline=$((SECONDS + seconds))
    until "$@"; do
        [ $SECONDS -lt $deadline ] || return 1
        sleep 0.1
    done
}
