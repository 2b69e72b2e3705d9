#!/usr/bin/env python3
"""Every cycle korvat publishes, one JSON record each, as they come: from
korvatctl read --follow. Prints the tick, the lock state and the D-bits
word of each, and says when cycles were passed over.
Usage: follow.py [COUNT [korvatctl options]]"""
import json
import subprocess
import sys

count = int(sys.argv[1]) if len(sys.argv) > 1 else 0  # 0: until interrupted
cmd = ["korvatctl"] + sys.argv[2:] + ["read", "--follow"]
with subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True) as ctl:
    for n, line in enumerate(ctl.stdout, 1):
        cycle = json.loads(line)
        if cycle["skipped"]:
            print("(%d cycles passed over)" % cycle["skipped"])
        print("cycle %d tick %d %s d_bits 0x%08X" % (cycle["cycle"], cycle["lattice_tick"],
                                                     cycle["lock_state"], cycle["lattice_d_bits"]),
              flush=True)
        if n == count:
            ctl.terminate()
            break
sys.exit(0 if ctl.returncode in (0, -15) else ctl.returncode)
