#!/bin/sh
# One consistent cycle of what korvat publishes, in a shell script: the
# state file's keys, the marker's and the slots as shell variables.
# Usage: read-once.sh [korvatctl options, e.g. --state FILE --slots DIR]
set -e
eval "$(korvatctl "$@" read --format shell)"
echo "cycle $CYCLE of run $RUN (daemon PID ${PID:-unknown}): tick $LATTICE_TICK"
echo "lock state $LOCK_STATE, Kuramoto R $KURAMOTO_R, D-bits $LATTICE_D_BITS"
echo "slot 0 (file 1): $SLOT_1; slot 31 (file 32): $SLOT_32"
