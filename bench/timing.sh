# Timing helpers shared by the benchmark scripts; sourced, not run.
# They use $work (a folder for scratch files) and $prepare (a command run
# before each timed run, e.g. emptying the output folder).

# timed NAME RUNS OUTPUT-FILE COMMAND...: the shortest wall time of RUNS runs
# and the largest peak resident memory, into NAME_secs and NAME_kib.
timed() {
    local name=$1 n=$2 out=$3
    shift 3
    local best="" peak=0
    for ((i = 0; i < n; i++)); do
        [ -n "${prepare:-}" ] && eval "$prepare"
        /usr/bin/time -f "%e %M" -o "$work/time.txt" "$@" >"$out" 2>"$work/$name.err" || true
        read -r secs kib <"$work/time.txt"
        if [ -z "$best" ] || awk "BEGIN{exit !($secs < $best)}"; then best=$secs; fi
        if ((kib > peak)); then peak=$kib; fi
    done
    printf -v "${name}_secs" '%s' "$best"
    printf -v "${name}_kib" '%s' "$peak"
}

# ratio A B: A / B with two decimals, "-" when B is 0.
ratio() { awk "BEGIN{ if ($2 > 0) printf \"%.2f\", $1 / $2; else print \"-\" }"; }
