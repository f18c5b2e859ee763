#!/usr/bin/python3
"""Maps written by quorvex and mapvell must open with the standard Python MRC reader.

Usage: check_mrc.py <vell_synth> <quorvex> <mapvell>

Generates a small particle set, reconstructs it, and opens the stack and the
map with mrcfile in its strict mode: the map must have shape (n, n, n) and the
voxel size must equal the apix given to quorvex. The map is then passed
through mapvell (unchanged, with a new apix, clipped, shrunk, sharpened) and
each result is opened the same way, with the voxel size each should have. A
missing mrcfile module is a failure, not a skip.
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


def check_map(path, edge, voxel):
    with mrcfile.open(path, permissive=False) as m:
        assert m.data.shape == (edge, edge, edge), (path, m.data.shape)
        assert m.data.dtype == np.float32, (path, m.data.dtype)
        for axis in ("x", "y", "z"):
            size = float(getattr(m.voxel_size, axis))
            assert abs(size - voxel) <= 1e-6 * voxel, f"{path} voxel size {axis}: {size}"
        assert np.all(np.isfinite(m.data)), f"{path} holds non-finite values"
        assert float(np.abs(m.data).max()) > 0, f"{path} is all zeros"
        print(f"{os.path.basename(path)} {m.data.shape}, voxel size {m.voxel_size}")


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    synth, quorvex, mapvell = (os.path.abspath(a) for a in sys.argv[1:4])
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

        cases = [
            ("same.map", [], N, APIX),
            ("apix.map", ["apix=1.3"], N, 1.3),
            ("clip.map", ["clip=24"], 24, APIX),
            ("pad.map", ["clip=40", "mask=12", "softmask=y"], 40, APIX),
            ("shrink.map", ["shrink=2"], N // 2, 2 * APIX),
            ("sharp.map", [f"apix={APIX}", "lp=4", "Bfactor=-50", "sym=I", "norm=y"], N, APIX),
        ]
        for name, options, edge, voxel in cases:
            run([mapvell, "m.map", f"outputmap={name}"] + options, work)
            check_map(f"{work}/{name}", edge, voxel)


if __name__ == "__main__":
    main()
