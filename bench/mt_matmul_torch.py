#!/usr/bin/python3
"""Times the engine's benchmark matrix products in PyTorch on this machine.

Usage: mt_matmul_torch.py THREADS M K N [M K N ...]; prints one JSON object
with the peer's configuration (every thread pool sized to THREADS, passive
OpenMP waiting: see mt_torch_peer.py). Refuses (exit 3) when torch runs on the
reference BLAS instead of OpenBLAS.
"""
import json
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mt_torch_peer  # noqa: E402

if len(sys.argv) > 1:
    mt_torch_peer.configure_environment(int(sys.argv[1]))

import torch  # noqa: E402


def rate(fn, flops, min_time=0.1, repetitions=3):
    """Best and median over repetitions of the mean GFLOP/s of a timed loop:
    the statistics the engine's benchmark reports."""
    for _ in range(3):
        fn()
    rates = []
    for _ in range(repetitions):
        runs = 0
        start = time.perf_counter()
        while True:
            fn()
            runs += 1
            elapsed = time.perf_counter() - start
            if elapsed >= min_time and runs >= 5:
                break
        rates.append(flops * runs / elapsed / 1e9)
    return max(rates), statistics.median(rates)


def main():
    threads = int(sys.argv[1])
    shapes = [tuple(int(v) for v in sys.argv[i:i + 3]) for i in range(2, len(sys.argv), 3)]
    torch.manual_seed(1)
    peer, libs = mt_torch_peer.configure_torch(torch, threads)
    if not any("openblas" in l for l in libs) or any("/blas/libblas" in l for l in libs):
        print(json.dumps({"error": "torch does not run on OpenBLAS", "blas": libs}))
        sys.exit(3)
    out = {"torch": torch.__version__, "blas": libs, "peer": mt_torch_peer.describe(peer), "results": []}
    for m, k, n in shapes:
        w = torch.randn(m, k)
        x = torch.randn(n, k)
        flops = 2.0 * m * k * n
        row = {"m": m, "k": k, "n": n, "threads": threads}
        row["f32_best"], row["f32"] = rate(lambda: torch.matmul(x, w.t()), flops)
        try:
            qlin = torch.ao.nn.quantized.dynamic.Linear(k, m, dtype=torch.qint8)
            qw = torch.quantize_per_channel(w, torch.ones(m) * (w.abs().max() / 127), torch.zeros(m, dtype=torch.long), 0, torch.qint8)
            qlin.set_weight_bias(qw, None)
            row["int8_dynamic_best"], row["int8_dynamic"] = rate(lambda: qlin(x), flops)
        except Exception as e:  # the quantised engine may be missing
            row["int8_dynamic_error"] = str(e)
        out["results"].append(row)
    print(json.dumps(out))


if __name__ == "__main__":
    main()
