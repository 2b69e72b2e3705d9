#!/usr/bin/env python3
"""Prints the four golden-ratio decimal strings used by src/phi/phi_constants.cpp.

Each string is the integer digit, the point and the first 289 decimals of the
exact value, cut off (not rounded). Computed with Python's arbitrary-precision
decimal module at 340 significant digits, far beyond the cut.
"""
from decimal import Decimal, getcontext, ROUND_DOWN

DECIMALS = 289
getcontext().prec = 340

sqrt5 = Decimal(5).sqrt()
phi = (1 + sqrt5) / 2
values = {
    "phi_str": phi,
    "phi_inv_str": phi - 1,
    "one_mphi_str": 2 - phi,
    "sqrt_phi_str": phi.sqrt(),
}
quantum = Decimal(1).scaleb(-DECIMALS)
for name, v in values.items():
    s = str(v.quantize(quantum, rounding=ROUND_DOWN))
    assert len(s) == 291, (name, len(s))
    print(f'{name} = "{s}"')
