#!/usr/bin/env python3
"""Every cycle korvat publishes, as they come, through the korvat module
(package python3-korvat): prints the tick, the lock state and the D-bits
word of each, and says when cycles were passed over.
Usage: follow.py [COUNT [--state FILE] [--slots DIR]]"""
import argparse
import sys

import korvat

parser = argparse.ArgumentParser(usage="follow.py [COUNT [--state FILE] [--slots DIR]]")
parser.add_argument("count", nargs="?", type=int, default=0)  # 0: until interrupted
parser.add_argument("--state", help="the state file (%s)" % korvat.STATE_PATH)
parser.add_argument("--slots", help="the slots directory (%s)" % korvat.SLOTS_DIR)
args = parser.parse_args()

try:
    with korvat.Reader(args.state, args.slots) as reader:
        for n, cycle in enumerate(reader.follow(), 1):
            if cycle.skipped:
                print("(%d cycles passed over)" % cycle.skipped)
            print("cycle %d tick %d %s d_bits 0x%08X" % (cycle.cycle, cycle.state["LATTICE_TICK"],
                                                         cycle.state["LOCK_STATE"],
                                                         cycle.state["LATTICE_D_BITS"]),
                  flush=True)
            if n == args.count:
                break
except korvat.Error as e:
    print("follow.py: %s" % e.message, file=sys.stderr)
    sys.exit(e.code)
except KeyboardInterrupt:
    sys.exit(130)
