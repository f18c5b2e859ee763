#!/usr/bin/python3
"""A map written by quorvex must open with the standard Python MRC reader.

Usage: check_mrc.py <vell_synth> <quorvex>

Generates a small particle set, reconstructs it, and opens the stack and the
map with mrcfile in its strict mode: the map must have shape (n, n, n) and the
voxel size must equal the apix given to quorvex. A missing mrcfile module is
a failure, not a skip.
"""
import os
import subprocess
import sys
import tempfile

import mrcfile
import numpy as np

N = 32
COUNT = 40
APIX = 1.75


def run(args, cwd):
    done = subprocess.run(args, cwd=cwd, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"{args[0]} exited {done.returncode}:\n{done.stdout}{done.stderr}")


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    synth, quorvex = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    with tempfile.TemporaryDirectory(prefix="vell_mrc_") as work:
        run([synth, "m", f"n={N}", f"count={COUNT}", f"apix={APIX}"], work)
        run([quorvex, "m_stack.mrcs", "m.ort", "m.map", f"apix={APIX}"], work)

        with mrcfile.open(f"{work}/m_stack.mrcs", permissive=False) as stack:
            assert stack.data.shape == (COUNT, N, N), stack.data.shape
            assert stack.data.dtype == np.float32, stack.data.dtype

        with mrcfile.open(f"{work}/m.map", permissive=False) as m:
            assert m.data.shape == (N, N, N), m.data.shape
            assert m.data.dtype == np.float32, m.data.dtype
            for axis in ("x", "y", "z"):
                size = float(getattr(m.voxel_size, axis))
                assert abs(size - APIX) <= 1e-6 * APIX, f"voxel size {axis}: {size}"
            assert np.all(np.isfinite(m.data)), "map holds non-finite values"
            assert float(np.abs(m.data).max()) > 0, "map is all zeros"
            print(f"map {m.data.shape}, voxel size {m.voxel_size}, "
                  f"range {m.data.min():.4g}..{m.data.max():.4g}")


if __name__ == "__main__":
    main()
